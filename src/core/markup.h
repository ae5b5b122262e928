#pragma once
// A small non-validating XML reader and writer.
//
// The document is kept as its text plus a table of element positions into that
// text. A cursor (parent, current and child position) walks the table; additions
// edit the text in place and shift the positions that follow. There are no
// namespaces, no numeric character references and no DTD processing; only the
// first top-level element is indexed. Comments, processing instructions, CDATA
// sections, declarations and text between elements are skipped by the parser and
// stay in the text.
//
// Every read of the text is bounded by its length: a malformed or truncated
// document, or one that carries zero bytes, never makes the parser look past
// its end. Nesting depth is limited only by the size of the document (the parser
// keeps its open elements on the heap, not on the call stack).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Markup {
public:
    // One element of the table. Positions are character offsets into the text.
    struct ElemPos {
        int32_t startL = 0;      // "<" of the start tag
        int32_t startR = 0;      // ">" of the start tag
        int32_t endL = 0;        // "<" of the end tag; the "/" of an empty element
        int32_t endR = 0;        // ">" of the end tag; start right for an empty element
        int32_t parent = 0;      // index of the parent element
        int32_t firstChild = 0;  // 0 when none
        int32_t nextSibling = 0; // 0 when none

        // A single tag that ends in "/>".
        bool IsEmptyElement() const { return startR == endL + 1; }
    };

    // An empty, case-sensitive document.
    Markup();
    // Parses text (null: an empty document). With ignoreCase, tag and attribute
    // names are compared without regard to ASCII case.
    explicit Markup(const char* text, bool ignoreCase = false);
    // Parses exactly text.size() characters; no terminating zero is needed.
    explicit Markup(std::string_view text, bool ignoreCase = false);

    // Replaces the document by text (null: keeps the current text) and parses it.
    // Positions are reset to the document level. False when no root was parsed.
    bool SetDoc(const char* text);
    bool SetDoc(std::string_view text);

    // True when a root element was parsed or added.
    bool IsWellFormed() const;
    // Text of the last parse error; empty after a successful parse.
    const std::string& GetError() const { return error; }
    // The document text (what writers save).
    const std::string& GetDoc() const { return doc; }

    // Sets the cursor. Readers call it with zeros to walk the document again from the top.
    void ResetPos(int32_t parent = 0, int32_t current = 0, int32_t child = 0);
    // Moves to the next element after the current one among the children of the
    // parent position whose tag matches name; null or "" matches any element.
    bool FindElem(const char* name = nullptr);
    // Steps into the current element: its children are walked next.
    bool IntoElem();
    // Steps back out to the parent, which becomes current again.
    bool OutOfElem();

    // Tag name of the current element; empty when there is none.
    std::string GetTagName() const;
    // Unescaped value of a quoted attribute of the current element; empty when not found.
    std::string GetAttrib(const char* name) const;
    // Character data of a current element without child elements (CDATA raw).
    std::string GetData() const;

    // Adds an element after the current one among the parent's children (last when
    // there is no current element) and makes it current. At the document level an
    // element is added only while there is no root. Each element ends in CR LF.
    bool AddElem(const char* name, std::string_view data = {});
    // Sets or adds an attribute of the current element.
    bool SetAttrib(const char* name, std::string_view value);

    // Replaces "<", "&", ">" (and in the attribute form "'" and the double quote) by entities.
    static std::string EscapeText(std::string_view text, bool attribute);
    // Copy of the document range [start, end] with the five named entities replaced.
    std::string TextFromDoc(int32_t start, int32_t end) const;

    // The element table: records 1 to count - 1 are in use, record 0 stands for the document.
    int32_t GetElemCount() const { return nextFreePos; }
    const ElemPos& GetElemPos(int32_t index) const;

private:
    struct Token;

    int32_t CoverIndex(int32_t index);
    ElemPos& Elem(int32_t index);
    const ElemPos& Elem(int32_t index) const;
    int32_t TakeRecord(int32_t parent);
    bool Parse();
    int32_t ParseStartTag(int32_t parent, bool& open);
    bool ParseEndTag(int32_t index);
    int32_t SkipSpecialNode(int32_t position) const;
    void SetError(const char* format, int32_t index);
    int32_t FindChar(char c, int32_t from) const;
    bool NameMatches(std::string_view token, std::string_view name) const;
    std::string TagNameOf(int32_t index) const;
    bool FindAttrib(int32_t index, const char* name, int32_t& valueL, int32_t& valueR, bool& closed) const;
    void ShiftPositions(int32_t from, int32_t delta);
    static void ShiftOwnPositions(ElemPos& elem, int32_t from, int32_t delta);
    void ShiftPositionsAround(int32_t from, int32_t delta, int32_t inside, int32_t firstChildAfter);
    bool RangeHoldsPosition(int32_t left, int32_t right) const;
    bool InsertFits(size_t length) const;

    std::string doc;
    std::string error;
    std::vector<ElemPos> elements;
    int32_t parentPos = 0;
    int32_t currentPos = 0;
    int32_t childPos = 0;
    int32_t nextFreePos = 1;
    int32_t nodeType = 0;
    uint8_t ignoreCase = 0;
    ElemPos scratch; // stands in for a record outside the table
    std::vector<int32_t> shiftScratch; // the records an edit shifts (kept for their storage)
    std::vector<int32_t> shiftPending;
};
