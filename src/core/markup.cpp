/*
 * Keeps a marked-up text in one string and indexes it with a table of records holding character
 * offsets and links to parent, first child and next sibling. Links are table indexes; record 0
 * stands for the document level, so 0 also means "none". SetDoc parses the text into the table,
 * after which parentPos, currentPos and childPos form a cursor that FindElem, IntoElem and
 * OutOfElem move. Names, attribute values and data are not stored but read again from the string
 * through Token at the recorded offsets. AddElem and SetAttrib therefore change the string and
 * then shift every offset behind the change.
 */
#include "core/markup.h"

#include "core/logger.h"

#include <cstdio>
#include <cstring>

namespace {

// Positions are 32-bit offsets: a longer text could not be indexed.
constexpr size_t kMaxDocLength = 0x7FFFFFF0u;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Quotes and square brackets are not delimiters: a quote opens a string only at the start of a
// token, and SkipSpecialNode has to look for brackets inside tokens. strchr also finds the
// terminating zero, hence the separate test for '\0'.
bool IsDelimiter(char c)
{
    return std::strchr(" \t\n\r<>=\\/?!", c) != nullptr && c != '\0';
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

struct Entity {
    const char* text;
    size_t length;
    char character;
};

constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&amp;", 5, '&'}, {"&gt;", 4, '>'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
};

// The const lookups return this for an index they reject, so callers can read fields without
// checking first.
const Markup::ElemPos kNoElem{};

} // namespace

// One token of the text: a quoted string (without its quotes), a run of characters up
// to a delimiter, or a single delimiter. Scanning never passes the end of the text.
struct Markup::Token {
    // A view of the document, not a copy: a Token must not be used after the string has been
    // edited.
    std::string_view text;
    int32_t next = 0;   // where the next token is searched
    int32_t left = 0;   // first character of the token
    // Inclusive, so an empty quoted string has right == left - 1, which View turns into an empty
    // view.
    int32_t right = -1; // last character of the token
    bool quoted = false;
    bool closed = true; // a quoted token found its closing quote

    Token(std::string_view documentText, int32_t from) : text(documentText), next(from < 0 ? 0 : from) {}

    int32_t Length() const { return int32_t(text.size()); }
    char First() const { return left < Length() ? text[size_t(left)] : '\0'; }
    bool IsPlain(char c) const { return !quoted && First() == c; }
    std::string_view View() const
    {
        return right < left ? std::string_view() : text.substr(size_t(left), size_t(right - left + 1));
    }

    // Moves to the next token and returns false when only blanks remain. Each success moves next
    // forward by at least one character, so loops over Find end.
    bool Find()
    {
        const int32_t length = Length();
        while (next < length && IsBlank(text[size_t(next)]))
            ++next;
        if (next >= length)
            return false;
        const char c = text[size_t(next)];
        // Only the same kind of quote closes the string, so an apostrophe may stand inside double
        // quotes. For "ab" at offset 0, left is 1, right is 2 and next is 4. Without a closing
        // quote the token runs to the end of the text and closed is false.
        if (c == '"' || c == '\'') {
            quoted = true;
            left = next + 1;
            int32_t p = left;
            while (p < length && text[size_t(p)] != c)
                ++p;
            right = p - 1;
            closed = p < length;
            next = closed ? p + 1 : length;
            return true;
        }
        quoted = false;
        closed = true;
        left = next;
        if (IsDelimiter(c)) {
            right = left;
            next = left + 1;
            return true;
        }
        int32_t p = left;
        while (p < length && !IsDelimiter(text[size_t(p)]))
            ++p;
        right = p - 1;
        next = p;
        return true;
    }
};

Markup::Markup()
{
    SetDoc(std::string_view());
}

// ignoreCase has to be set before SetDoc runs, because parsing already compares end tags with
// start tags through NameMatches.
Markup::Markup(const char* text, bool ignoreCaseFlag) : ignoreCase(ignoreCaseFlag ? 1 : 0)
{
    SetDoc(text ? std::string_view(text) : std::string_view());
}

Markup::Markup(std::string_view text, bool ignoreCaseFlag) : ignoreCase(ignoreCaseFlag ? 1 : 0)
{
    SetDoc(text);
}

// A null pointer keeps the present text and parses it again, which rebuilds the table and puts the
// cursor back at the document level.
bool Markup::SetDoc(const char* text)
{
    if (text)
        return SetDoc(std::string_view(text));
    return Parse();
}

bool Markup::SetDoc(std::string_view text)
{
    // A view of the whole of doc itself needs no copy; it is only parsed again.
    if (text.data() != doc.data() || text.size() != doc.size())
        doc.assign(text.data(), text.size());
    return Parse();
}

// Makes an index given by a caller usable: a negative one becomes 0, and one past the table grows
// the table with blank records. Both cases are reported by ASSERT first, and execution then goes
// on.
int32_t Markup::CoverIndex(int32_t index)
{
    if (index < 0) {
        ASSERT(index >= 0);
        return 0;
    }
    ASSERT(index < static_cast<int32_t>( elements.size() ));
    if (index >= static_cast<int32_t>(elements.size()))
        elements.resize(size_t(index) + 1);
    return index;
}

// An index outside the table yields the shared scratch record, blanked on each such call, so a
// write through it is lost instead of damaging a real record.
Markup::ElemPos& Markup::Elem(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(elements.size())) {
        scratch = ElemPos{};
        return scratch;
    }
    return elements[size_t(index)];
}

const Markup::ElemPos& Markup::Elem(int32_t index) const
{
    if (index < 0 || index >= static_cast<int32_t>(elements.size()))
        return kNoElem;
    return elements[size_t(index)];
}

bool Markup::IsWellFormed() const
{
    return !elements.empty() && elements[0].firstChild != 0;
}

// Bounded by nextFreePos rather than by the table size, since the records from there on are spare
// and describe no element.
const Markup::ElemPos& Markup::GetElemPos(int32_t index) const
{
    if (index < 0 || index >= nextFreePos)
        return kNoElem;
    return Elem(index);
}

// Hands out the next record, blanked because it may have been used before. Growing the table can
// move it, so a reference from Elem taken before this call must not be used after it. The table
// grows by half, from 8 records to 12 for instance; the minimum of one more covers a table too
// small for half to add anything.
int32_t Markup::TakeRecord(int32_t parent)
{
    const size_t size = elements.size();
    if (size_t(nextFreePos) >= size) {
        size_t grown = size + size / 2;
        if (grown <= size_t(nextFreePos))
            grown = size_t(nextFreePos) + 1;
        elements.resize(grown);
    }
    const int32_t index = nextFreePos++;
    elements[size_t(index)] = ElemPos{};
    elements[size_t(index)].parent = parent;
    return index;
}

// ---------------------------------------------------------------------------------------
// Parsing

bool Markup::Parse()
{
    error.clear();
    // Record 0 is reserved for the document level, so elements start at 1.
    nextFreePos = 1;
    parentPos = currentPos = childPos = 0;
    nodeType = 0;
    // A first guess of one record per 64 characters plus 8, so 640 characters give 18; TakeRecord
    // adds more when needed.
    elements.assign(doc.size() / 64 + 8, ElemPos{});
    if (doc.empty())
        return false;
    if (doc.size() >= kMaxDocLength) {
        error = "Document too large";
        return false;
    }

    // The open elements are kept here rather than on the call stack, so that deeply
    // nested input cannot exhaust the stack. Each entry: element, its last child so far.
    struct Open {
        int32_t index;
        int32_t lastChild;
    };
    std::vector<Open> open;
    bool isOpen = false;
    const int32_t root = ParseStartTag(0, isOpen);
    bool ok = root > 0;
    if (ok && isOpen)
        open.push_back({root, 0});
    // Each round reads one tag for the innermost open element: a child, which is linked in and
    // becomes the innermost if it has content, or the end tag, which closes it. The loop ends when
    // the root is closed, so text after the root is not examined.
    while (ok && !open.empty()) {
        const int32_t parent = open.back().index;
        const int32_t child = ParseStartTag(parent, isOpen);
        if (child < 0) {
            ok = false;
        } else if (child > 0) {
            const int32_t previous = open.back().lastChild;
            // Remembering the last child lets each new one be linked without walking the sibling
            // chain.
            if (previous)
                Elem(previous).nextSibling = child;
            else
                Elem(parent).firstChild = child;
            open.back().lastChild = child;
            if (isOpen)
                open.push_back({child, 0});
            else
                Elem(parent).endL = Elem(child).endR + 1; // children continue after it
        } else if (!ParseEndTag(parent)) {
            ok = false;
        } else {
            open.pop_back();
            if (!open.empty())
                Elem(open.back().index).endL = Elem(parent).endR + 1;
        }
    }

    // While the root was being parsed, record 0 held the scan position in endL. Clearing it
    // removes that, and on failure it also leaves firstChild at 0, which is what IsWellFormed
    // tests.
    elements[0] = ElemPos{};
    if (!ok) {
        nextFreePos = 1;
        return false;
    }
    elements[0].firstChild = root;
    return true;
}

// Parses the next start tag under parent, scanning from the parent's end-left field,
// which serves as its scan position while its children are parsed. Returns the new
// element (open: it has content and an end tag to come), 0 when the parent's end tag
// follows, -1 on error.
int32_t Markup::ParseStartTag(int32_t parent, bool& open)
{
    open = false;
    // Taken before it is known whether a start tag follows; it is given back below if the parent's
    // end tag comes first.
    const int32_t index = TakeRecord(parent);
    int32_t scan = Elem(parent).endL;
    for (;;) {
        const int32_t lt = FindChar('<', scan);
        if (lt < 0) {
            SetError("Element tag not found", 0);
            return -1;
        }
        Elem(index).startL = lt;
        // Leaves the parent's scan position on this tag, so that ParseEndTag finds the end tag at
        // once, past any comments skipped on the way.
        Elem(parent).endL = lt;

        Token token(doc, lt + 1);
        if (!token.Find()) {
            SetError("Abrupt end within tag", 0);
            return -1;
        }
        if (token.quoted) {
            SetError("Tag starts with quote", 0);
            return -1;
        }
        const char first = token.First();
        if (first == '!' || first == '?') {
            const int32_t end = SkipSpecialNode(lt);
            if (end < 0) {
                SetError("Invalid node", 0);
                return -1;
            }
            // Comments, declarations and the like get no record; the search goes on behind them
            // with the same one.
            scan = end + 1;
            continue;
        }
        if (first == '/') {
            --nextFreePos; // the record taken above is the last one
            return 0;
        }

        // The first ">" after the tag name ends the tag, quoted or not. EscapeText writes ">" as
        // an entity, so values set through SetAttrib do not end a tag early.
        const int32_t gt = FindChar('>', token.next);
        if (gt < 0) {
            SetError("End of tag not found", 0);
            return -1;
        }
        ElemPos& elem = Elem(index);
        elem.startR = gt;
        // For "<a/>" at offset 0, startR and endR are both 3 and endL is 2, the slash. An element
        // with content gets endL just behind its start tag, as the place to look for its first
        // child.
        if (doc[size_t(gt - 1)] == '/') {
            elem.endL = gt - 1;
            elem.endR = gt;
            return index;
        }
        elem.endL = gt + 1;
        open = true;
        return index;
    }
}

// Expects the tokens "/", the name and ">" after the "<", and on success leaves endL on that "<"
// and endR on the ">". Further tokens between the name and the ">" are passed over.
bool Markup::ParseEndTag(int32_t index)
{
    const int32_t lt = FindChar('<', Elem(index).endL);
    if (lt < 0) {
        SetError("End tag of %s element not found", index);
        return false;
    }
    Elem(index).endL = lt;

    const std::string name = TagNameOf(index);
    Token token(doc, lt + 1);
    int count = 0;
    while (token.Find()) {
        if (token.IsPlain('>')) {
            if (count >= 2) {
                Elem(index).endR = token.left;
                return true;
            }
            break;
        }
        ++count;
        if (count == 1 && !token.IsPlain('/')) {
            SetError("Expecting end tag of element %s", index);
            return false;
        }
        if (count == 2 && (token.quoted || !NameMatches(token.View(), name))) {
            SetError("End tag does not correspond to %s", index);
            return false;
        }
    }
    SetError("End tag not completed for element %s", index);
    return false;
}

// Returns the position of the last character of the comment, processing instruction,
// CDATA section or declaration whose "<" is at position, or -1 when it is not closed.
int32_t Markup::SkipSpecialNode(int32_t position) const
{
    const int32_t length = int32_t(doc.size());
    if (position < 0 || position + 2 >= length)
        return -1;
    const char kind = doc[size_t(position + 1)];
    const char second = doc[size_t(position + 2)];
    auto closeOf = [&](const char* closing) -> int32_t {
        // Returns the last character of the closing mark: in "<!--x-->" at offset 0 the mark is
        // found at 5, and 5 + 3 - 1 gives 7.
        const size_t found = doc.find(closing, size_t(position + 2));
        return found == std::string::npos ? -1 : int32_t(found + std::strlen(closing) - 1);
    };
    if (kind == '?')
        return closeOf("?>");
    if (kind != '!')
        return -1;
    if (second == '[')
        return closeOf("]]>");
    if (second == '-')
        return closeOf("-->");

    // A declaration ends at the first ">" outside square brackets.
    Token token(doc, position + 2);
    // In <!DOCTYPE a [<!ENTITY b "c">]> the first ">" is met at depth 1 and passed by, "]" brings
    // the depth back to 0, and the next ">" ends the node. Brackets and ">" inside quotes do not
    // count.
    int depth = 0;
    while (token.Find()) {
        if (token.quoted)
            continue;
        if (token.First() == '>' && depth <= 0)
            return token.left;
        for (char c : token.View()) {
            if (c == '[')
                ++depth;
            else if (c == ']')
                --depth;
        }
    }
    return -1;
}

// The format may hold one %s, which receives the name of element index. Formats without it pass 0,
// and the spare argument is ignored by snprintf.
void Markup::SetError(const char* format, int32_t index)
{
    char text[257]; // the filled-in message is at most 256 characters
    const std::string name = index > 0 ? TagNameOf(index) : std::string();
    std::snprintf(text, sizeof text, format, name.c_str());
    error = text;
}

int32_t Markup::FindChar(char c, int32_t from) const
{
    if (from < 0)
        from = 0;
    const size_t found = doc.find(c, size_t(from));
    return found == std::string::npos ? -1 : int32_t(found);
}

// The token (a name in the text) matches name when name begins with it and goes on
// with its end or one of blank, "=", "/" or "[".
bool Markup::NameMatches(std::string_view token, std::string_view name) const
{
    // The token may be shorter than name but not longer: "item" matches "item" and "item/sub", but
    // not "items", where an "s" follows.
    if (token.empty() || name.size() < token.size())
        return false;
    for (size_t i = 0; i < token.size(); ++i) {
        const char a = token[i];
        const char b = name[i];
        if (ignoreCase ? LowerAscii(a) != LowerAscii(b) : a != b)
            return false;
    }
    if (name.size() == token.size())
        return true;
    const char c = name[token.size()];
    return c == ' ' || c == '=' || c == '/' || c == '[';
}

std::string Markup::TagNameOf(int32_t index) const
{
    Token token(doc, Elem(index).startL + 1);
    if (!token.Find() || token.quoted)
        return std::string();
    return std::string(token.View());
}

// ---------------------------------------------------------------------------------------
// Navigation and reading

void Markup::ResetPos(int32_t parent, int32_t current, int32_t child)
{
    // Each index is checked on its own; whether the three belong together is left to the caller,
    // and AddElem allows for a current element with another parent.
    parentPos = CoverIndex(parent);
    currentPos = CoverIndex(current);
    childPos = CoverIndex(child);
    nodeType = currentPos != 0 ? 1 : 0;
}

// Looks among the siblings after the current element, or from the parent's first child when there
// is none, so repeated calls step through all matches. A null or empty name matches any element.
// When nothing matches, the cursor stays where it was.
bool Markup::FindElem(const char* name)
{
    const bool any = name == nullptr || *name == '\0';
    const std::string_view wanted = any ? std::string_view() : std::string_view(name);
    int32_t position = currentPos ? Elem(currentPos).nextSibling : Elem(parentPos).firstChild;
    while (position > 0) {
        bool matches = any;
        if (!matches) {
            Token token(doc, Elem(position).startL + 1);
            matches = token.Find() && !token.quoted && NameMatches(token.View(), wanted);
        }
        if (matches) {
            currentPos = position;
            parentPos = Elem(position).parent;
            childPos = 0;
            nodeType = 1;
            return true;
        }
        position = Elem(position).nextSibling;
    }
    return false;
}

// Makes the current element the parent. The new current element is the child remembered by
// OutOfElem, if any; otherwise there is none and the next FindElem starts at the first child. It
// also succeeds on an element without children.
bool Markup::IntoElem()
{
    if (currentPos == 0 || nodeType != 1)
        return false;
    parentPos = currentPos;
    currentPos = childPos;
    childPos = 0;
    nodeType = currentPos != 0 ? 1 : 0;
    return true;
}

// The element being left is kept in childPos, so an IntoElem straight afterwards returns to it.
// FindElem and AddElem clear that memory.
bool Markup::OutOfElem()
{
    if (parentPos == 0)
        return false;
    childPos = currentPos;
    currentPos = parentPos;
    parentPos = Elem(parentPos).parent;
    nodeType = 1;
    return true;
}

std::string Markup::GetTagName() const
{
    if (currentPos == 0)
        return std::string();
    return TagNameOf(currentPos);
}

// Finds the attribute among the tokens of the element's start tag: an unquoted token that
// matches the name, and the quoted token two places after it as its value.
bool Markup::FindAttrib(int32_t index, const char* name, int32_t& valueL, int32_t& valueR, bool& closed) const
{
    if (name == nullptr || *name == '\0')
        return false;
    const std::string_view wanted(name);
    Token token(doc, Elem(index).startL + 1);
    if (!token.Find()) // the tag name
        return false;
    while (token.Find()) {
        // Values are skipped here, so text inside one is not mistaken for an attribute name.
        if (token.quoted)
            continue;
        const char first = token.First();
        if (first == '>' || first == '?' || first == '/')
            return false;
        if (first == '=' || !NameMatches(token.View(), wanted))
            continue;
        // The first Find steps over the "=", the second reads the value.
        if (!token.Find() || !token.Find() || !token.quoted)
            return false; // unquoted values are not recognised
        valueL = token.left;
        valueR = token.right;
        closed = token.closed;
        return true;
    }
    return false;
}

// Yields an empty string both for a missing attribute and for an empty value, so the result alone
// cannot tell them apart.
std::string Markup::GetAttrib(const char* name) const
{
    if (currentPos == 0)
        return std::string();
    int32_t valueL = 0, valueR = -1;
    bool closed = true;
    if (!FindAttrib(currentPos, name, valueL, valueR, closed))
        return std::string();
    return TextFromDoc(valueL, closed ? valueR : valueR - 1);
}

// Returns the text of an element that has no child elements; with children, or in the form "<a/>",
// the result is empty.
std::string Markup::GetData() const
{
    if (currentPos == 0)
        return std::string();
    const ElemPos& elem = Elem(currentPos);
    if (elem.firstChild != 0 || elem.IsEmptyElement())
        return std::string();

    const int32_t length = int32_t(doc.size());
    int32_t p = elem.startR + 1;
    if (p < 0)
        p = 0;
    while (p < length && IsBlank(doc[size_t(p)]))
        ++p;
    static constexpr std::string_view kCData = "<![CDATA[";
    // The two CDATA marks take 9 and 3 characters, so a complete section needs at least 12 before
    // the end tag. Its content is returned as it stands, without replacing entities, and blanks
    // before the section are dropped.
    if (p <= length && std::string_view(doc).substr(size_t(p)).starts_with(kCData) && elem.endL - p > 11) {
        const size_t close = doc.find("]]>", size_t(p) + kCData.size());
        // The closing mark has to lie before this element's end tag; one found later in the text
        // belongs to something else.
        if (close != std::string::npos && int64_t(close) + 3 <= elem.endL)
            return doc.substr(size_t(p) + kCData.size(), close - (size_t(p) + kCData.size()));
    }
    return TextFromDoc(elem.startR + 1, elem.endL - 1);
}

// Quotes are replaced only for attribute values, where they could end the value; in element data
// they stay as they are.
std::string Markup::EscapeText(std::string_view text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '>': out += "&gt;"; break;
        case '\'': attribute ? out += "&apos;" : out += c; break;
        case '"': attribute ? out += "&quot;" : out += c; break;
        default: out += c; break;
        }
    }
    return out;
}

// Copies the characters from start to end, both included, turning the five known entities back
// into characters. Other entities are copied unchanged.
std::string Markup::TextFromDoc(int32_t start, int32_t end) const
{
    const int32_t length = int32_t(doc.size());
    if (start < 0)
        start = 0;
    if (end >= length)
        end = length - 1;
    if (end < start)
        return std::string();
    std::string out;
    out.reserve(size_t(end - start + 1));
    int32_t i = start;
    while (i <= end) {
        const char c = doc[size_t(i)];
        bool replaced = false;
        if (c == '&') {
            for (const Entity& entity : kEntities) {
                // The entity has to lie wholly inside the range. The scan continues behind it, so
                // a replaced character is not read again: "&amp;lt;" gives "&lt;" and not "<".
                if (int64_t(i) + int64_t(entity.length) - 1 <= end &&
                    doc.compare(size_t(i), entity.length, entity.text) == 0) {
                    out += entity.character;
                    i += int32_t(entity.length);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += c;
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Editing

bool Markup::InsertFits(size_t length) const
{
    // Writers ask this before they touch the string, so a refused edit leaves text and table as
    // they were. It also keeps every offset within int32_t.
    return doc.size() + length < kMaxDocLength;
}

void Markup::ShiftPositions(int32_t from, int32_t delta)
{
    for (int32_t i = 1; i < nextFreePos; ++i)
        ShiftOwnPositions(elements[size_t(i)], from, delta);
}

void Markup::ShiftOwnPositions(ElemPos& elem, int32_t from, int32_t delta)
{
    for (int32_t* position : {&elem.startL, &elem.startR, &elem.endL, &elem.endR}) {
        // A position equal to from moves too, because the character it points at has been pushed
        // back by the insertion.
        if (*position >= from)
            *position += delta;
    }
}

// Elements nest: an element's positions, and those of everything inside it, lie within its
// start-left and end-right, and siblings follow each other in the text. So the positions at
// or after an edit inside one element are those of that element and its ancestors, of the
// children that may follow the edit, and of the siblings after each of them; the elements
// before are passed by. A writer that adds element after element so shifts only the
// elements around the one it adds, not the whole table. Where the records cannot be walked
// so (an index outside the table, a start after the edit), every record is looked at.
void Markup::ShiftPositionsAround(int32_t from, int32_t delta, int32_t inside, int32_t firstChildAfter)
{
    auto valid = [this](int32_t index) { return index > 0 && index < nextFreePos; };
    // firstChildAfter is the first child of inside that can lie behind the edit, or 0 when there
    // is none.
    if (!valid(inside) || elements[size_t(inside)].startL >= from || (firstChildAfter && !valid(firstChildAfter))) {
        ShiftPositions(from, delta);
        return;
    }
    // The records to shift are gathered first: should the links lead out of the table or
    // round in a loop, the whole table is shifted instead, as if nothing had been gathered.
    std::vector<int32_t>& found = shiftScratch;
    found.clear();
    std::vector<int32_t>& pending = shiftPending;
    pending.clear();
    const size_t limit = size_t(nextFreePos);
    bool sound = true;
    auto gatherFollowing = [&](int32_t first) {
        for (int32_t s = first; sound && s != 0; s = elements[size_t(s)].nextSibling) {
            // A sound tree has fewer than nextFreePos elements, so reaching that number shows that
            // the links repeat.
            if (!valid(s) || pending.size() + found.size() >= limit) {
                sound = false;
                break;
            }
            pending.push_back(s);
        }
        while (sound && !pending.empty()) {
            const int32_t e = pending.back();
            pending.pop_back();
            const ElemPos& elem = elements[size_t(e)];
            if (elem.endR < from)
                continue; // it and everything inside it lie before the edit
            found.push_back(e);
            for (int32_t c = elem.firstChild; c != 0; c = elements[size_t(c)].nextSibling) {
                if (!valid(c) || pending.size() + found.size() >= limit) {
                    sound = false;
                    break;
                }
                pending.push_back(c);
            }
        }
    };
    found.push_back(inside);
    gatherFollowing(firstChildAfter);
    // Climbs from the edited element to the root, taking the later siblings at each level and then
    // the parent, whose end tag lies behind the edit.
    for (int32_t a = inside; sound;) {
        gatherFollowing(elements[size_t(a)].nextSibling);
        const int32_t up = elements[size_t(a)].parent;
        if (up == 0)
            break;
        if (!valid(up) || found.size() >= limit) {
            sound = false;
            break;
        }
        found.push_back(up);
        a = up;
    }
    if (!sound) {
        ShiftPositions(from, delta);
        return;
    }
    for (int32_t e : found)
        ShiftOwnPositions(elements[size_t(e)], from, delta);
}

// Tells whether any element has a tag boundary between left and right, both included. An empty
// range holds none.
bool Markup::RangeHoldsPosition(int32_t left, int32_t right) const
{
    for (int32_t i = 1; i < nextFreePos; ++i) {
        const ElemPos& elem = elements[size_t(i)];
        for (int32_t position : {elem.startL, elem.startR, elem.endL, elem.endR}) {
            if (position >= left && position <= right)
                return true;
        }
    }
    return false;
}

// Adds an element after the current one, or as the last child of the parent when there is no
// current one, and makes it current, so that successive calls append in order. Empty data gives
// "<name/>". The name is written as given, while the data is escaped.
bool Markup::AddElem(const char* name, std::string_view data)
{
    if (name == nullptr || *name == '\0')
        return false;
    const std::string tag(name);
    const std::string escaped = EscapeText(data, false);
    std::string text = "<" + tag;
    if (data.empty())
        text += "/>\r\n";
    else
        text += ">" + escaped + "</" + tag + ">\r\n";

    const int32_t parent = parentPos;
    const int32_t length = int32_t(doc.size());
    int32_t current = currentPos;
    int32_t startL = 0;

    // The root goes behind whatever text is already there, such as a declaration on its own.
    if (parent == 0) {
        // The document level holds one root only.
        if (Elem(0).firstChild != 0 || !InsertFits(text.size()))
            return false;
        startL = length;
        doc += text;
        current = 0;
    } else {
        // A copy, so that the old offsets remain available while the records are shifted.
        const ElemPos parentElem = Elem(parent);
        const bool parentEmpty = parentElem.IsEmptyElement() && parentElem.endL >= 0 && parentElem.endL < length &&
                                 doc[size_t(parentElem.endL)] == '/';
        if (parentEmpty) {
            // "<p/>" becomes "<p>" CR LF, the child, "</p>".
            const std::string parentTag = TagNameOf(parent);
            const std::string replacement = ">\r\n" + text + "</" + parentTag;
            if (!InsertFits(replacement.size()))
                return false;
            const int32_t at = parentElem.endL;
            doc.replace(size_t(at), 1, replacement);
            // One character, the slash, is replaced, so what follows moves by one less than the
            // new length. With "<p/>" at 0 and "<c/>" added, the replacement has 12 characters and
            // the ">" moves from 3 to 14. The parent's own offsets are then set directly: startR
            // 2, endL 2 + 3 + 6 = 11, endR 11 + 2 + 1 = 14.
            ShiftPositionsAround(at + 1, int32_t(replacement.size()) - 1, parent, parentElem.firstChild);
            ElemPos& p = Elem(parent);
            p.startR = at;
            p.endL = at + 3 + int32_t(text.size());
            p.endR = p.endL + 2 + int32_t(parentTag.size());
            startL = at + 3;
            current = 0;
        } else {
            int32_t at = current ? Elem(current).endR + 1 : parentElem.endL;
            if (at < 0)
                at = 0;
            if (at > length)
                at = length;
            int32_t p = at;
            while (p < length && IsBlank(doc[size_t(p)]))
                ++p;
            // Blanks are passed only when a tag or the end of the text follows, so the new element
            // starts behind the previous line break. If character data follows, the insertion
            // stays directly behind the current element.
            if (p == length || doc[size_t(p)] == '<')
                at = p;
            // A parent written as "<p></p>" first gets a line break after its start tag; startL
            // below allows for it.
            const bool noContent = current == 0 && parentElem.endL == parentElem.startR + 1;
            const std::string prefix = noContent ? "\r\n" : "";
            if (!InsertFits(prefix.size() + text.size()))
                return false;
            doc.insert(size_t(at), prefix + text);
            // The addition follows the current element (or the parent's last child).
            const int32_t delta = int32_t(prefix.size() + text.size());
            // With no current element the addition comes behind all children, so none of them has
            // to move. The last case covers a cursor whose current element is not a child of
            // parent, where only a shift of the whole table is certain to reach every offset.
            if (current == 0)
                ShiftPositionsAround(at, delta, parent, 0);
            else if (current > 0 && current < nextFreePos && Elem(current).parent == parent && Elem(current).endR < at)
                ShiftPositionsAround(at, delta, parent, Elem(current).nextSibling);
            else
                ShiftPositions(at, delta);
            startL = at + int32_t(prefix.size());
        }
    }

    // Taken after the shifting, so the new record's offsets are not moved by its own insertion.
    const int32_t index = TakeRecord(parent);
    ElemPos& elem = elements[size_t(index)];
    elem.startL = startL;
    // The offsets follow from the lengths written above: "<a>x</a>" at 0 gives startR 2, endL 3 +
    // 1 = 4 and endR 4 + 2 + 1 = 7. The line break behind the element is not part of it.
    if (data.empty()) {
        elem.startR = startL + 2 + int32_t(tag.size()); // "<name/>"
        elem.endL = elem.startR - 1;
        elem.endR = elem.startR;
    } else {
        elem.startR = startL + 1 + int32_t(tag.size()); // "<name>data</name>"
        elem.endL = elem.startR + 1 + int32_t(escaped.size());
        elem.endR = elem.endL + 2 + int32_t(tag.size());
    }

    if (current) {
        elements[size_t(index)].nextSibling = Elem(current).nextSibling;
        Elem(current).nextSibling = index;
    } else if (Elem(parent).firstChild == 0) {
        Elem(parent).firstChild = index;
    } else {
        // The guard bounds the walk by the number of records, so a sibling chain that loops cannot
        // hang it.
        int32_t last = Elem(parent).firstChild;
        for (int32_t guard = 0; Elem(last).nextSibling != 0 && guard < nextFreePos; ++guard)
            last = Elem(last).nextSibling;
        Elem(last).nextSibling = index;
    }

    currentPos = index;
    childPos = 0;
    nodeType = 1;
    return true;
}

// Replaces the value of an existing attribute of the current element, or adds the attribute at the
// end of its start tag. Returns false without changing anything when there is no current element,
// no name or no room.
bool Markup::SetAttrib(const char* name, std::string_view value)
{
    if (currentPos == 0 || name == nullptr || *name == '\0')
        return false;
    const std::string escaped = EscapeText(value, true);

    int32_t valueL = 0, valueR = -1;
    bool closed = true;
    if (FindAttrib(currentPos, name, valueL, valueR, closed)) {
        // A value without its closing quote, or one that runs over a tag the table
        // points at, cannot be replaced without destroying that tag.
        if (!closed || RangeHoldsPosition(valueL, valueR) || !InsertFits(escaped.size()))
            return false;
        const int32_t oldLength = valueR - valueL + 1;
        doc.replace(size_t(valueL), size_t(oldLength), escaped);
        // In <a b="1"> at offset 0 the value is at 6; setting 234 shifts from 7 by 2, so startR
        // goes from 8 to 10. All children lie behind the start tag, hence the first child is
        // passed.
        ShiftPositionsAround(valueR + 1, int32_t(escaped.size()) - oldLength, currentPos, Elem(currentPos).firstChild);
        return true;
    }

    const ElemPos& elem = Elem(currentPos);
    // For "<a/>" the attribute goes before the slash at endL, otherwise before the ">" at startR.
    // Adding b with value 1 to "<a/>" inserts six characters at 2, so endL becomes 8 and endR 9.
    int32_t at = elem.IsEmptyElement() ? elem.endL : elem.startR;
    const int32_t length = int32_t(doc.size());
    if (at < 0 || at > length)
        return false;
    std::string text(1, ' ');
    text += name;
    text += "=\"";
    text += escaped;
    text += '"';
    if (!InsertFits(text.size()))
        return false;
    doc.insert(size_t(at), text);
    ShiftPositionsAround(at, int32_t(text.size()), currentPos, Elem(currentPos).firstChild);
    return true;
}
