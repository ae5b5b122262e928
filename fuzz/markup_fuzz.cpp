// Parses arbitrary bytes as an XML document, walks every element, reads its name,
// attributes and data, then edits a few elements and checks after every step that the
// element table still points at the tags it describes.

#include "core/markup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckTable(const Markup& xml)
{
    const std::string& doc = xml.GetDoc();
    const int32_t size = int32_t(doc.size());
    for (int32_t i = 1; i < xml.GetElemCount(); ++i) {
        const Markup::ElemPos& e = xml.GetElemPos(i);
        for (int32_t p : {e.startL, e.startR, e.endL, e.endR})
            Check(p >= 0 && p < size);
        Check(e.startL < e.startR && e.startR <= e.endR);
        Check(doc[size_t(e.startL)] == '<' && doc[size_t(e.startR)] == '>' && doc[size_t(e.endR)] == '>');
        Check(doc[size_t(e.endL)] == (e.IsEmptyElement() ? '/' : '<'));
        Check(e.parent >= 0 && e.parent < xml.GetElemCount());
        Check(e.firstChild >= 0 && e.firstChild < xml.GetElemCount());
        Check(e.nextSibling >= 0 && e.nextSibling < xml.GetElemCount());
    }
}

// Visits every element depth first without recursion; returns the number visited.
int32_t Walk(Markup& xml, std::string_view attribute)
{
    const std::string name(attribute);
    int32_t visited = 0;
    xml.ResetPos(0, 0, 0);
    for (;;) {
        if (xml.FindElem()) {
            ++visited;
            const std::string tag = xml.GetTagName();
            Check(!tag.empty());
            xml.GetAttrib(name.c_str());
            xml.GetAttrib(tag.c_str());
            xml.GetData();
            Check(xml.IntoElem());
            continue;
        }
        if (!xml.OutOfElem())
            break;
    }
    return visited;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A short name for attribute look-ups, taken from the input itself.
    const std::string_view attribute = text.substr(0, flags >> 5);

    Markup xml(text, (flags & 1) != 0);
    const bool wellFormed = xml.IsWellFormed();
    Check(wellFormed == (xml.GetElemCount() > 1));
    CheckTable(xml);
    const int32_t visited = Walk(xml, attribute);
    Check(visited == xml.GetElemCount() - 1);
    xml.TextFromDoc(int32_t(flags) - 16, int32_t(text.size()) / 2);

    if (flags & 2) {
        // Edit some elements: replace or add an attribute, add a child.
        const int32_t count = xml.GetElemCount();
        for (int32_t i = 1; i < count; i += 1 + (flags >> 4)) {
            xml.ResetPos(xml.GetElemPos(i).parent, i, 0);
            xml.SetAttrib("a", "v<&'\">");
            if (!attribute.empty())
                xml.SetAttrib(std::string(attribute).c_str(), "");
            CheckTable(xml);
            Check(xml.IntoElem());
            Check(xml.AddElem("n", (flags & 4) ? "d&<>" : ""));
            Check(xml.GetTagName() == "n");
            Check(xml.GetData() == ((flags & 4) ? "d&<>" : ""));
            CheckTable(xml);
            Check(xml.OutOfElem());
        }
        Check(Walk(xml, attribute) == xml.GetElemCount() - 1);
        if (!wellFormed) {
            // A document without a root takes one at its end.
            xml.ResetPos(0, 0, 0);
            Check(xml.AddElem("root", "x"));
            CheckTable(xml);
        }
        Markup again(std::string_view(xml.GetDoc()), (flags & 1) != 0);
        Walk(again, attribute);
        CheckTable(again);
    }
    return 0;
}
