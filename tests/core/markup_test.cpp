/*
 * Checks Markup from both sides: parsing a text into a table of element positions that is then
 * walked, and building or editing a text while that table is kept in step. A walk has a parent and
 * a current child: FindElem moves to the next matching sibling, IntoElem makes the current element
 * the parent, OutOfElem goes back up, and ResetPos restarts from a given table index. Because a
 * walk goes forward only, the tests call ResetPos before reading the same level twice. Editing
 * tests compare the resulting text, then check the positions against it and against a new parse.
 */
#include "core/logger.h"
#include "core/markup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The tags of the children of the current parent, in order.
std::vector<std::string> ChildTags(Markup& xml)
{
    // The walk goes on from the current child, so callers that want the whole list must have just
    // entered the parent or reset the position. Afterwards the children are used up and a second
    // call returns an empty list.
    std::vector<std::string> tags;
    while (xml.FindElem())
        tags.push_back(xml.GetTagName());
    return tags;
}

// Parses exactly the bytes of text from a heap block of that size, so that any read
// past the end of the document is caught by the address sanitizer.
bool ParseExact(Markup& xml, const std::string& text)
{
    // An empty text still gets a block of one byte, while the view passed on keeps length 0.
    std::unique_ptr<char[]> block(new char[text.size() ? text.size() : 1]);
    text.copy(block.get(), text.size());
    // The block is freed on return, yet callers go on reading xml. Markup therefore has to hold
    // its own copy of the text; a view kept into the block would be a use after free.
    return xml.SetDoc(std::string_view(block.get(), text.size()));
}

// Every element of the table still points at the characters it was parsed from.
void ExpectTableMatchesText(const Markup& xml)
{
    // For <a></a> the four offsets are startL 0, startR 2, endL 3 and endR 6. An empty element has
    // no end tag, so endL is the slash: <b/> gives 0, 3, 2 and 3.
    const std::string& doc = xml.GetDoc();
    // Entry 0 is skipped because it is no element of the text: index 0 means "none" in ResetPos,
    // and the root is entry 1.
    for (int32_t i = 1; i < xml.GetElemCount(); ++i) {
        const Markup::ElemPos& e = xml.GetElemPos(i);
        // A fatal check, so that an end offset outside the text stops the helper before doc is
        // indexed with it. It leaves only this helper; the calling test goes on.
        ASSERT_LT(e.endR, int32_t(doc.size())) << i;
        EXPECT_EQ(doc[e.startL], '<') << i;
        EXPECT_EQ(doc[e.startR], '>') << i;
        EXPECT_EQ(doc[e.endL], e.IsEmptyElement() ? '/' : '<') << i;
        EXPECT_EQ(doc[e.endR], '>') << i;
    }
}

TEST(Markup, SkipsPrologueCommentsAndDeclarationsAndIndexesOnlyTheFirstRoot)
{
    // Each skipped construct holds something that looks like markup: a tag inside a comment, a ">"
    // inside a quoted entity value, nested declarations between brackets, and tags inside CDATA
    // and a processing instruction. Ending any of them at the first ">" would index wrong
    // elements.
    Markup xml("<?xml version=\"1.0\"?>\r\n<!-- a <comment> -->\r\n"
               "<!DOCTYPE r [ <!ENTITY e 'x>y'> <!ELEMENT r ANY> ]>\r\n"
               "<r><a/><!-- <b/> --><![CDATA[<c/>]]><?pi <d/> ?><e/></r>\r\n<second/>",
               false);
    // The second root does not make the text malformed; it is just left out of the table, as the
    // single "r" below shows.
    ASSERT_TRUE(xml.IsWellFormed());
    EXPECT_TRUE(xml.GetError().empty());
    EXPECT_EQ(ChildTags(xml), std::vector<std::string>{"r"});
    // ChildTags has used up the top level, so the position goes back before the root; otherwise
    // FindElem("r") would look behind it and fail.
    xml.ResetPos(0, 0, 0);
    ASSERT_TRUE(xml.FindElem("r"));
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_EQ(ChildTags(xml), (std::vector<std::string>{"a", "e"}));
}

TEST(Markup, CharacterDataKeepsBlanksDecodesNamedEntitiesAndReturnsCDataRaw)
{
    struct Case {
        const char* doc;
        const char* data;
    };
    // Only the five named entities with their semicolon are decoded, and in one pass: &amp;amp;
    // becomes &amp; and not &. Numeric references, &nbsp; and an unfinished &amp stay as written.
    // A CDATA section gives its raw content when only blanks surround it, and those blanks are
    // dropped; after other text its markers are returned as plain characters. An element with a
    // child element has no data.
    const Case cases[] = {
        {"<a>  x &amp; y\r\n</a>", "  x & y\r\n"},
        {"<a>&lt;&gt;&apos;&quot;&amp;amp;</a>", "<>'\"&amp;"},
        {"<a>&#65;&#x41;&nbsp;&amp</a>", "&#65;&#x41;&nbsp;&amp"},
        {"<a> <![CDATA[<b> &amp; </b>]]> </a>", "<b> &amp; </b>"},
        {"<a><![CDATA[]]></a>", ""},
        {"<a>x<![CDATA[y]]></a>", "x<![CDATA[y]]>"},
        {"<a></a>", ""},
        {"<a/>", ""},
        {"<a><b>x</b></a>", ""},
    };
    for (const Case& c : cases) {
        Markup xml(c.doc, false);
        ASSERT_TRUE(xml.FindElem("a")) << c.doc;
        EXPECT_EQ(xml.GetData(), std::string(c.data)) << c.doc;
    }
}

TEST(Markup, EntitiesAreDecodedOnlyWhenWhollyInsideTheRange)
{
    // Both ends of the range are inclusive. The x is at 3, the entity fills 4 to 8 and y is at 9,
    // so a range ending at 7 cuts off the semicolon and the entity stays undecoded. Reversed
    // ranges give an empty string, and ends outside the text are clipped to it.
    Markup xml("<a>x&amp;y</a>", false);
    EXPECT_EQ(xml.TextFromDoc(3, 9), "x&y");
    EXPECT_EQ(xml.TextFromDoc(3, 7), "x&amp");
    EXPECT_EQ(xml.TextFromDoc(9, 3), "");
    EXPECT_EQ(xml.TextFromDoc(-5, 2), "<a>");
    EXPECT_EQ(xml.TextFromDoc(10, 999), "</a>");
    // With the flag off, quotes pass unchanged, which is enough between tags. With it on, both
    // kinds are escaped as well, so the result fits inside either kind of quoted value.
    EXPECT_EQ(Markup::EscapeText("<a & 'b' \"c\">", false), "&lt;a &amp; 'b' \"c\"&gt;");
    EXPECT_EQ(Markup::EscapeText("<a & 'b' \"c\">", true), "&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt;");
}

TEST(Markup, FindElemWalksMatchingSiblingsInOrderWithTheNameRule)
{
    // "items" and "ITEM" are the near misses: one only starts with the searched name, the other
    // differs only in case. Neither may turn up in the walk.
    Markup xml("<r><item n='1'/><other/><item n='2'></item><items/><ITEM n='3'/><item n='4'/></r>", false);
    ASSERT_TRUE(xml.FindElem("r"));
    ASSERT_TRUE(xml.IntoElem());
    std::vector<std::string> found;
    while (xml.FindElem("item"))
        found.push_back(xml.GetAttrib("n"));
    EXPECT_EQ(found, (std::vector<std::string>{"1", "2", "4"}));
    // A failed search does not wrap around to the first sibling, so asking again fails too.
    EXPECT_FALSE(xml.FindElem("item"));

    // The given name may go on with a blank, "=", "/" or "[" after the tag.
    for (const char* name : {"item", "item x", "item=", "item/", "item[0]"}) {
        // Parent 1 is the root, with no current child, so each name is searched from the first
        // item again.
        xml.ResetPos(1, 0, 0);
        EXPECT_TRUE(xml.FindElem(name)) << name;
        EXPECT_EQ(xml.GetAttrib("n"), "1") << name;
    }
    // The tag has to be matched whole: "ite" stops inside it and "itemx" goes on with a character
    // outside the allowed set. "ITEM x" shows that case still counts, and a null name matches each
    // sibling in turn.
    const std::pair<const char*, std::vector<std::string>> others[] = {
        {"ite", {}}, {"itemx", {}}, {"ITEM x", {"ITEM"}}, {"items/", {"items"}}, {nullptr, {"item", "other", "item", "items", "ITEM", "item"}}};
    for (const auto& [name, tags] : others) {
        xml.ResetPos(1, 0, 0);
        std::vector<std::string> seen;
        while (xml.FindElem(name))
            seen.push_back(xml.GetTagName());
        EXPECT_EQ(seen, tags) << (name ? name : "(null)");
    }
}

TEST(Markup, IgnoreCaseAppliesToTagsEndTagsAndAttributeNames)
{
    const char* text = "<CONTENTDESC><ACTION NAME=\"adddbrow\">row</action></contentdesc>";
    // The second argument turns on case folding. Without it </action> does not close ACTION, and
    // the error names that inner element because its end tag is met first.
    Markup plain(text, false);
    EXPECT_FALSE(plain.IsWellFormed());
    EXPECT_EQ(plain.GetError(), "End tag does not correspond to ACTION");

    Markup folded(text, true);
    ASSERT_TRUE(folded.IsWellFormed());
    ASSERT_TRUE(folded.FindElem("contentdesc"));
    ASSERT_TRUE(folded.IntoElem());
    ASSERT_TRUE(folded.FindElem("action"));
    // Folding affects comparison only; the tag comes back spelled as in the text.
    EXPECT_EQ(folded.GetTagName(), "ACTION");
    EXPECT_EQ(folded.GetAttrib("name"), "adddbrow");
    EXPECT_EQ(folded.GetData(), "row");

    // Case matters for searching too, even in a text that parses without folding.
    Markup exact("<r><ACTION/></r>", false);
    exact.FindElem();
    exact.IntoElem();
    EXPECT_FALSE(exact.FindElem("action"));
    EXPECT_TRUE(exact.FindElem("ACTION"));
}

TEST(Markup, AttributesNeedQuotedValuesAndMayMixQuotes)
{
    // The word name stands first as the value of x and then as a real attribute with blanks around
    // its "=". A plain text search would stop at the wrong one.
    Markup xml("<a plain=x single='say \"hi\"' double=\"it's\" enc=\"&lt;&amp;&#38;\" "
               "x=\"name\" name = 'spaced' e=''/>",
               false);
    ASSERT_TRUE(xml.FindElem("a"));
    struct Case {
        const char* name;
        const char* value;
    };
    // An unquoted value, an empty value, a missing attribute, a mere prefix such as "sing" and an
    // empty name all give "", so the result alone cannot tell them apart. Values decode the same
    // named entities as text, so &#38; stays.
    const Case cases[] = {
        {"plain", ""},          {"single", "say \"hi\""}, {"double", "it's"}, {"enc", "<&&#38;"},
        {"name", "spaced"},     {"e", ""},                {"missing", ""},    {"sing", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xml.GetAttrib(c.name), std::string(c.value)) << c.name;
    EXPECT_EQ(xml.GetAttrib(nullptr), "");

    // A value whose closing quote is missing at the end of the text loses its last character.
    Markup open("<a b=\"x/>", false);
    ASSERT_TRUE(open.FindElem("a"));
    // From the opening quote to the end of the text there are three characters, x/>, of which the
    // last is dropped.
    EXPECT_EQ(open.GetAttrib("b"), "x/");
}

TEST(Markup, IntoAndOutOfElemKeepTheChildPosition)
{
    Markup xml("<r><a><x/><y/></a><b>text</b></r>", false);
    // Before the first FindElem there is no current element: both moves fail and the getters
    // return empty strings.
    EXPECT_FALSE(xml.IntoElem());
    EXPECT_FALSE(xml.OutOfElem());
    EXPECT_EQ(xml.GetTagName(), "");
    EXPECT_EQ(xml.GetData(), "");
    EXPECT_EQ(xml.GetAttrib("a"), "");

    ASSERT_TRUE(xml.FindElem("r"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem("a"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem("x"));
    ASSERT_TRUE(xml.OutOfElem());
    // Going up makes the former parent current again, and x is remembered as its child position.
    EXPECT_EQ(xml.GetTagName(), "a");
    // Back into a: the walk goes on after x.
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_EQ(xml.GetTagName(), "x");
    ASSERT_TRUE(xml.FindElem());
    EXPECT_EQ(xml.GetTagName(), "y");
    EXPECT_FALSE(xml.FindElem());
    ASSERT_TRUE(xml.OutOfElem());
    ASSERT_TRUE(xml.FindElem());
    EXPECT_EQ(xml.GetTagName(), "b");
    EXPECT_EQ(xml.GetData(), "text");
    // Into an element without children: nothing current, a second step in fails.
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_FALSE(xml.FindElem());
    EXPECT_FALSE(xml.IntoElem());
    // Although the step into b found no child, b had become the parent. One step out makes b
    // current, the next makes r current, and a third has nowhere to go.
    ASSERT_TRUE(xml.OutOfElem());
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(xml.GetTagName(), "r");
    EXPECT_FALSE(xml.OutOfElem());

    // With r current the top level has no further sibling, so the position must be reset before
    // the root can be found again.
    xml.ResetPos(0, 0, 0);
    EXPECT_EQ(ChildTags(xml), std::vector<std::string>{"r"});
}

TEST(Markup, MalformedDocumentsReportTheirErrorAndIndexNothing)
{
    struct Case {
        const char* doc;
        const char* error;
    };
    // An empty text and a text that opens with an end tag fail without any message, so an empty
    // GetError does not prove success; ask IsWellFormed. The pair ending in c='x' and c='>' shows
    // that quotes are not honoured when a start tag is scanned: the second tag counts as closed at
    // the quoted ">", and the error is a later one.
    const Case cases[] = {
        {"", ""},
        {"no markup at all", "Element tag not found"},
        {"<a>text", "Element tag not found"},
        {"<a><b></a>", "End tag does not correspond to b"},
        {"<", "Abrupt end within tag"},
        {"<a><   ", "Abrupt end within tag"},
        {"<\"a\"></a>", "Tag starts with quote"},
        {"<!-- never closed <a/>", "Invalid node"},
        {"<?pi <a/>", "Invalid node"},
        {"<![CDATA[ <a/>", "Invalid node"},
        {"<!DOCTYPE a [ <a/>", "Invalid node"},
        {"<a><!", "Invalid node"},
        {"<a><?", "Invalid node"},
        {"< !-- -->", "Invalid node"},
        {"<a", "End of tag not found"},
        {"<a><b c='x' ", "End of tag not found"},
        {"<a><b c='>' ", "Element tag not found"},
        {"<ab></a>", "End tag does not correspond to ab"},
        {"<a></ab>", "End tag does not correspond to a"},
        {"<a></'a'>", "End tag does not correspond to a"},
        {"<a></a", "End tag not completed for element a"},
        {"<a></>", "End tag not completed for element a"},
        {"</a>", ""},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that neither an error nor a table entry can be left over
        // from the case before.
        Markup xml;
        EXPECT_FALSE(ParseExact(xml, c.doc)) << c.doc;
        EXPECT_EQ(xml.GetError(), std::string(c.error)) << c.doc;
        EXPECT_FALSE(xml.IsWellFormed()) << c.doc;
        // A failed parse leaves nothing to find, even if some elements were complete, but the text
        // itself is kept.
        EXPECT_FALSE(xml.FindElem()) << c.doc;
        EXPECT_EQ(xml.GetDoc(), std::string(c.doc));
    }

    // The tag name is cut so that the message stays within 256 characters.
    const std::string longName(400, 'n');
    Markup xml("<" + longName + "></x>", false);
    // The fixed words before the name take 31 characters, which leaves 225 for a name of 400.
    EXPECT_EQ(xml.GetError().size(), 256u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(xml.GetError().rfind("End tag does not correspond to nnn", 0), 0u);

    // A later good parse clears the error.
    EXPECT_TRUE(xml.SetDoc("<a/>"));
    EXPECT_TRUE(xml.GetError().empty());
}

TEST(Markup, NeverReadsPastTheEndOfAnUnterminatedDocument)
{
    const std::string text = "<?xml version='1.0'?><!-- c --><!DOCTYPE r [<!ENTITY e \"v\">]>"
                             "<r a=\"1\" b='2'><![CDATA[x]]><k v=\"&amp;\">d&lt;</k><e/></r>";
    Markup xml;
    // Every prefix is tried, from the empty text to the whole one, so the cut falls once inside
    // each construct. The object is reused, which means each parse must replace the state of the
    // one before.
    for (size_t length = 0; length <= text.size(); ++length) {
        const bool ok = ParseExact(xml, text.substr(0, length));
        EXPECT_EQ(ok, length == text.size()) << length;
        // Reading on whatever was parsed stays inside the text.
        xml.ResetPos(0, 0, 0);
        // Each element found is entered, so the walk follows the first child down, here r and then
        // k, and ends where there is none. It does not come back up to e.
        while (xml.FindElem()) {
            xml.GetAttrib("a");
            xml.GetData();
            xml.IntoElem();
        }
    }

    // With a length, zero bytes are ordinary characters of the text.
    const char zeroText[] = "<a b='x\0y'>1\0002</a>";
    // An octal escape takes at most three digits, so \0002 is a zero byte followed by the digit 2.
    // The explicit length keeps the zeros and leaves out the terminator of the literal.
    const std::string withZero(zeroText, sizeof zeroText - 1);
    Markup zero(std::string_view(withZero), false);
    ASSERT_TRUE(zero.FindElem("a"));
    EXPECT_EQ(zero.GetAttrib("b"), std::string("x\0y", 3));
    EXPECT_EQ(zero.GetData(), std::string("1\0002", 3));
    // Without one, the text ends at the first zero byte.
    Markup cut(withZero.c_str(), false);
    // The zero byte lies inside the value of b, so the text that remains has an unfinished start
    // tag.
    EXPECT_EQ(cut.GetDoc(), "<a b='x");
    EXPECT_FALSE(cut.IsWellFormed());
}

TEST(Markup, DeepNestingParsesWithoutExhaustingTheStack)
{
    // Deep enough that handling each level by a nested call would risk running out of stack.
    const int depth = 20000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<n>";
    text += "leaf";
    for (int i = 0; i < depth; ++i)
        text += "</n>";
    Markup xml(std::string_view(text), false);
    ASSERT_TRUE(xml.IsWellFormed());
    int levels = 0;
    // The innermost element can be entered although it holds only text; the search inside it then
    // fails. That counts all 20000 levels and leaves the walk one step too deep, hence the
    // OutOfElem before GetData.
    while (xml.FindElem("n") && xml.IntoElem())
        ++levels;
    EXPECT_EQ(levels, depth);
    xml.OutOfElem();
    EXPECT_EQ(xml.GetData(), "leaf");

    // An unclosed one fails cleanly.
    Markup broken(std::string_view(text).substr(0, text.size() - 4), false);
    // Four characters are one </n>, so just the outermost element is left open.
    EXPECT_FALSE(broken.IsWellFormed());
    EXPECT_EQ(broken.GetError(), "Element tag not found");
}

TEST(Markup, WriterBuildsTheDocumentWithCrLfAfterEveryElement)
{
    Markup xml;
    EXPECT_FALSE(xml.SetAttrib("version", "1")); // nothing current
    // On an object without text this creates the root and makes it current, so SetAttrib can
    // follow at once.
    ASSERT_TRUE(xml.AddElem("CONTENTDESC"));
    EXPECT_TRUE(xml.IsWellFormed());
    ASSERT_TRUE(xml.SetAttrib("version", "1"));
    ASSERT_TRUE(xml.IntoElem());
    // The root is still an empty element here. Its first child turns it into a start and an end
    // tag, which moves its end positions.
    ASSERT_TRUE(xml.AddElem("ACTION", "a<b & c"));
    ASSERT_TRUE(xml.SetAttrib("name", "ADDDBROW"));
    ASSERT_TRUE(xml.SetAttrib("table", "Cars \"x\" & 'y'"));
    // Added behind the first ACTION and current from then on, so the attributes that follow belong
    // to this one.
    ASSERT_TRUE(xml.AddElem("ACTION"));
    ASSERT_TRUE(xml.SetAttrib("name", "DESC"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.AddElem("us", "Hello"));
    ASSERT_TRUE(xml.AddElem("fr", "Salut"));
    ASSERT_TRUE(xml.OutOfElem());
    ASSERT_TRUE(xml.SetAttrib("name", "desc")); // replaced in place
    ASSERT_TRUE(xml.OutOfElem());
    // The value grows by four characters in the first tag of the text, so every position behind it
    // has to move by four.
    ASSERT_TRUE(xml.SetAttrib("version", "12345"));
    EXPECT_FALSE(xml.OutOfElem());
    EXPECT_FALSE(xml.AddElem("second")); // one root only

    const std::string expected = "<CONTENTDESC version=\"12345\">\r\n"
                                 "<ACTION name=\"ADDDBROW\" table=\"Cars &quot;x&quot; &amp; &apos;y&apos;\">"
                                 "a&lt;b &amp; c</ACTION>\r\n"
                                 "<ACTION name=\"desc\">\r\n"
                                 "<us>Hello</us>\r\n"
                                 "<fr>Salut</fr>\r\n"
                                 "</ACTION>\r\n"
                                 "</CONTENTDESC>\r\n";
    EXPECT_EQ(xml.GetDoc(), expected);
    ExpectTableMatchesText(xml);

    // The edited table reads like a fresh parse of the text it produced.
    Markup fresh(xml.GetDoc(), false);
    // A copy of the edited object, so that parsing again leaves the table of xml untouched for the
    // comparison.
    Markup reparsed = xml;
    ASSERT_TRUE(reparsed.SetDoc(nullptr)); // parses its own text again
    // The same walk runs on the edited table, on a new parse and on the copy parsed again; a
    // position that was not shifted shows up as a difference in the first.
    for (Markup* reader : {&xml, &fresh, &reparsed}) {
        reader->ResetPos(0, 0, 0);
        ASSERT_TRUE(reader->FindElem("CONTENTDESC"));
        EXPECT_EQ(reader->GetAttrib("version"), "12345");
        reader->IntoElem();
        ASSERT_TRUE(reader->FindElem("ACTION"));
        EXPECT_EQ(reader->GetAttrib("table"), "Cars \"x\" & 'y'");
        EXPECT_EQ(reader->GetData(), "a<b & c");
        ASSERT_TRUE(reader->FindElem("ACTION"));
        EXPECT_EQ(reader->GetAttrib("name"), "desc");
        reader->IntoElem();
        EXPECT_EQ(ChildTags(*reader), (std::vector<std::string>{"us", "fr"}));
    }
}

TEST(Markup, ARootIsAppendedAfterAPrologueOnly)
{
    // Without an element the text is not well formed, yet AddElem accepts it and puts the root
    // behind the prologue.
    Markup xml("<?xml version=\"1.0\"?>\r\n<!-- settings -->\r\n", false);
    EXPECT_FALSE(xml.IsWellFormed());
    ASSERT_TRUE(xml.AddElem("AI", "1 & 2"));
    EXPECT_FALSE(xml.AddElem("AI"));
    EXPECT_EQ(xml.GetDoc(), "<?xml version=\"1.0\"?>\r\n<!-- settings -->\r\n<AI>1 &amp; 2</AI>\r\n");
    EXPECT_EQ(xml.GetData(), "1 & 2");
    // Parsing again also puts the position back before the root, so AI is found without a
    // ResetPos.
    ASSERT_TRUE(xml.SetDoc(nullptr));
    ASSERT_TRUE(xml.FindElem("AI"));
    EXPECT_EQ(xml.GetData(), "1 & 2");
}

TEST(Markup, AddElemPlacesTheElementAfterTheCurrentOneOrLast)
{
    struct Case {
        const char* doc;
        const char* after; // current element before the addition; null: none
        const char* expected;
    };
    // In the indented case the new element goes directly before <b/>: it takes over the two blanks
    // that stood there, and <b/> moves to the start of the next line. A following end tag counts
    // as a tag as well.
    const Case cases[] = {
        // An empty parent becomes a start tag, CR LF, the child and an end tag.
        {"<r><p/></r>", nullptr, "<r><p>\r\n<n/>\r\n</p></r>"},
        // A parent without content gets CR LF first.
        {"<r><p></p></r>", nullptr, "<r><p>\r\n<n/>\r\n</p></r>"},
        {"<r><p>text</p></r>", nullptr, "<r><p>text<n/>\r\n</p></r>"},
        {"<r><p><a/><b/></p></r>", nullptr, "<r><p><a/><b/><n/>\r\n</p></r>"},
        {"<r><p><a/><b/></p></r>", "a", "<r><p><a/><n/>\r\n<b/></p></r>"},
        // Blanks after the current element are passed when a tag follows them...
        {"<r><p>\r\n  <a/>\r\n  <b/>\r\n</p></r>", "a", "<r><p>\r\n  <a/>\r\n  <n/>\r\n<b/>\r\n</p></r>"},
        {"<r><p>\r\n  <a/>\r\n</p></r>", "a", "<r><p>\r\n  <a/>\r\n<n/>\r\n</p></r>"},
        // ...but not when text follows them.
        {"<r><p><a/> tail</p></r>", "a", "<r><p><a/><n/>\r\n tail</p></r>"},
    };
    for (const Case& c : cases) {
        Markup xml(c.doc, false);
        xml.FindElem("r");
        xml.IntoElem();
        xml.FindElem("p");
        xml.IntoElem();
        // Without this search no child is current after IntoElem, and the addition goes behind the
        // last child.
        if (c.after) {
            ASSERT_TRUE(xml.FindElem(c.after)) << c.doc;
        }
        ASSERT_TRUE(xml.AddElem("n")) << c.doc;
        // The new element becomes the current one, whatever was current before.
        EXPECT_EQ(xml.GetTagName(), "n");
        EXPECT_EQ(xml.GetDoc(), std::string(c.expected)) << c.doc;
        ExpectTableMatchesText(xml);

        // Navigation sees the new element where the text has it.
        Markup fresh(xml.GetDoc(), false);
        for (Markup* reader : {&xml, &fresh}) {
            reader->ResetPos(0, 0, 0);
            reader->FindElem("r");
            reader->IntoElem();
            reader->FindElem("p");
            reader->IntoElem();
            std::vector<std::string> tags = ChildTags(*reader);
            reader->OutOfElem();
            reader->OutOfElem();
            // The expected order is read from a parse of the expected text, so a new case needs no
            // separate list of tags.
            Markup check(c.expected, false);
            check.FindElem("r");
            check.IntoElem();
            check.FindElem("p");
            check.IntoElem();
            EXPECT_EQ(tags, ChildTags(check)) << c.doc;
        }
    }
}

TEST(Markup, SetAttribReplacesOrInsertsAndShiftsEveryLaterPosition)
{
    Markup xml("<r><a x='1'>d</a><b/><c>e</c></r>", false);
    xml.FindElem("r");
    xml.IntoElem();
    xml.FindElem("a");
    // The new value goes between the existing quotes, which stay single. A new attribute, as in
    // the next line, is added at the end of the start tag in double quotes, before the slash of an
    // empty element.
    ASSERT_TRUE(xml.SetAttrib("x", "long value"));
    ASSERT_TRUE(xml.SetAttrib("y", "<2>"));
    xml.FindElem("b");
    ASSERT_TRUE(xml.SetAttrib("z", "3"));
    // An empty value keeps the attribute and does not remove it.
    ASSERT_TRUE(xml.SetAttrib("z", ""));
    EXPECT_EQ(xml.GetDoc(), "<r><a x='long value' y=\"&lt;2&gt;\">d</a><b z=\"\"/><c>e</c></r>");
    ExpectTableMatchesText(xml);
    // Entries follow the order of the text: r is 1, a is 2 and b is 3. Adding attributes must not
    // change which of them count as empty elements.
    EXPECT_TRUE(xml.GetElemPos(2).IsEmptyElement() == false);
    EXPECT_TRUE(xml.GetElemPos(3).IsEmptyElement());
    ASSERT_TRUE(xml.FindElem("c"));
    EXPECT_EQ(xml.GetData(), "e");
    xml.ResetPos(1, 0, 0);
    ASSERT_TRUE(xml.FindElem("a"));
    EXPECT_EQ(xml.GetAttrib("y"), "<2>");
    EXPECT_EQ(xml.GetData(), "d");
}

TEST(Markup, SetAttribRefusesAValueThatRunsOverTheTagsOfTheTable)
{
    // The parser takes the first ">" as the end of the start tag, so a literal ">" in a
    // value (or a missing closing quote) puts table positions inside the value.
    const char* docs[] = {"<a b=\"x>y\"></a>", "<a b=\"x/>", "<a b=\"x></a>"};
    for (const char* text : docs) {
        Markup xml(text, false);
        ASSERT_TRUE(xml.FindElem("a")) << text;
        const std::string before = xml.GetAttrib("b");
        // In the first text startR is 7, the ">" inside the value that fills 6 to 8. Replacing the
        // value would delete the character the table points at, so the call fails and leaves text
        // and table as they were.
        EXPECT_FALSE(xml.SetAttrib("b", "z")) << text;
        EXPECT_EQ(xml.GetDoc(), std::string(text));
        EXPECT_EQ(xml.GetAttrib("b"), before);
        ExpectTableMatchesText(xml);
    }
    // A ">" in an earlier value leaves a later value replaceable.
    Markup xml("<a x=\">\" b=\"1\"></a>", false);
    ASSERT_TRUE(xml.FindElem("a"));
    // Here startR is 6, inside x, and the value of b is at 12, before the end tag at 15. No table
    // position lies within the replaced part, so only the end tag positions move, by one.
    ASSERT_TRUE(xml.SetAttrib("b", "22"));
    EXPECT_EQ(xml.GetDoc(), "<a x=\">\" b=\"22\"></a>");
    ExpectTableMatchesText(xml);
}

TEST(Markup, AnIndexBeyondTheTableIsAssertedAndFindsNothing)
{
    Markup xml("<r><a/></r>", false);
    LogSettings& settings = GetLogSettings();
    // The settings are reached through a reference and shared with other tests, so the old value
    // is saved here and put back after the capture.
    const bool echo = settings.consoleEcho;
    settings.consoleEcho = true;
    testing::internal::CaptureStdout();
    // The table has three entries, so 5000 fails the assertion. It is reported and the program
    // goes on, which the checks below depend on.
    xml.ResetPos(5000, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    settings.consoleEcho = echo;
    EXPECT_NE(out.find("[ERROR] core/markup.cpp:"), std::string::npos) << out;
    // The message quotes the condition as written in the source, so rewording that condition
    // breaks this check.
    EXPECT_NE(out.find(" >> Assertion failure: 'index < static_cast<int32_t>( elements.size() )'\n"), std::string::npos)
        << out;
    EXPECT_FALSE(xml.FindElem());
    EXPECT_EQ(xml.GetTagName(), "");
    // The refused index does no lasting harm: a valid reset makes the walk work again.
    xml.ResetPos(0, 0, 0);
    EXPECT_TRUE(xml.FindElem("r"));
}

} // namespace
