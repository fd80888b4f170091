#include "ZuXmlElement.h"

#include <cstring>
#include <new>
#include <string_view>

#include "XMLContext.h"
#include "XmlSchema.h"
#include "XmlText.h"

namespace {
// Children per element are bounded so that list counts (u16) stay exact.
constexpr size_t kMaxChildren = 0xFFFF;
constexpr size_t kMaxAttributes = 32;

bool Eq(std::string_view a, const char* b) { return b != nullptr && a == b; }
} // namespace

struct ZuXmlElement::Extras {
    Extras(XMLContext* context, ZuXmlElement* owner) : childView(context, owner) {}
    std::string ownText;
    ZuSingleElementList childView;
    ZuAttributeList attributeView;
};

ZuXmlElement::Extras* ZuXmlElement::Extra()
{
    if (m_extras == nullptr)
        if (void* at = m_context->Allocate(sizeof(Extras), alignof(Extras)))
            m_extras = new (at) Extras(m_context, this);
    return m_extras;
}

ZuXmlElement::~ZuXmlElement()
{
    for (zu_AttributeValuePair* a = m_firstAttribute; a != nullptr;) {
        zu_AttributeValuePair* next = a->m_next;
        zu_AttributeValuePair::Dispose(a);
        a = next;
    }
    if (m_extras != nullptr)
        m_extras->~Extras();
}

int ZuXmlElement::SetText(const char* text)
{
    Extras* x = Extra();
    if (x == nullptr)
        return 0;
    try {
        x->ownText = text ? text : "";
    } catch (const std::bad_alloc&) {
        return 0;
    }
    m_text = x->ownText;
    return 1;
}

const char* ZuXmlElement::GetAttribute(const char* localName) const
{
    return GetAttributeNS("", localName);
}

const char* ZuXmlElement::GetAttributeNS(const char* nsUri, const char* localName) const
{
    if (localName == nullptr)
        return nullptr;
    const std::string_view local(localName);
    const std::string_view ns(nsUri ? nsUri : "");
    for (const zu_AttributeValuePair* a = m_firstAttribute; a != nullptr; a = a->m_next)
        if (a->m_localName == local && a->m_nsUri == ns)
            return a->m_value.data();
    return nullptr;
}

void ZuXmlElement::RemoveAttribute(zu_AttributeValuePair* pair, zu_AttributeValuePair* previous)
{
    (previous != nullptr ? previous->m_next : m_firstAttribute) = pair->m_next;
    if (m_lastAttribute == pair)
        m_lastAttribute = previous;
    --m_attributeCount;
    zu_AttributeValuePair::Dispose(pair);
}

int ZuXmlElement::SetAttribute(const char* name, const char* value)
{
    if (name == nullptr)
        return 0;
    if (value == nullptr) {
        const std::string_view n(name);
        const auto colon = n.find(':');
        std::string_view local = colon == std::string_view::npos ? n : n.substr(colon + 1);
        const char* ns = "";
        if (colon != std::string_view::npos) {
            ns = m_context->Schema().UriOfPrefix(n.substr(0, colon));
            if (ns == nullptr)
                return 0;
        }
        zu_AttributeValuePair* previous = nullptr;
        for (zu_AttributeValuePair* a = m_firstAttribute; a != nullptr; previous = a, a = a->m_next)
            if (a->m_localName == local && a->m_nsUri == ns) {
                RemoveAttribute(a, previous);
                return 1;
            }
        return 1;
    }
    zu_AttributeValuePair* pair = nullptr;
    try {
        pair = new zu_AttributeValuePair(name, value);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return AddAttribute(pair);
}

int ZuXmlElement::AddAttribute(zu_AttributeValuePair* pair)
{
    if (pair == nullptr || pair->m_owner != nullptr)
        return 0;
    std::unique_ptr<zu_AttributeValuePair, void (*)(zu_AttributeValuePair*)> owned(pair,
                                                                                  &zu_AttributeValuePair::Dispose);
    const std::string_view n(pair->m_name);
    const auto colon = n.find(':');
    const char* ns = "";
    std::string_view local = n;
    if (colon != std::string_view::npos) {
        ns = m_context->Schema().UriOfPrefix(n.substr(0, colon));
        local = n.substr(colon + 1);
        if (ns == nullptr)
            return 0;
    }
    // Namespace declarations are the writer's business, never attributes.
    if (!XmlText::IsNCName(local) || n.substr(0, colon == std::string_view::npos ? n.size() : colon) == "xmlns")
        return 0;
    // The local name is the tail of the name, so it ends where the name does.
    pair->m_nsUri = ns;
    pair->m_localName = local;
    zu_AttributeValuePair* previous = nullptr;
    for (zu_AttributeValuePair* a = m_firstAttribute; a != nullptr; previous = a, a = a->m_next)
        if (a->m_localName == pair->m_localName && a->m_nsUri == pair->m_nsUri) {
            // Replaces in place, keeping the order.
            pair->m_next = a->m_next;
            (previous != nullptr ? previous->m_next : m_firstAttribute) = pair;
            if (m_lastAttribute == a)
                m_lastAttribute = pair;
            pair->m_owner = this;
            owned.release();
            zu_AttributeValuePair::Dispose(a);
            return 1;
        }
    if (m_attributeCount >= kMaxAttributes)
        return 0;
    (m_lastAttribute != nullptr ? m_lastAttribute->m_next : m_firstAttribute) = pair;
    m_lastAttribute = pair;
    ++m_attributeCount;
    pair->m_owner = this;
    owned.release();
    return 1;
}

ZuAttributeList* ZuXmlElement::GetAttributeList()
{
    Extras* x = Extra();
    if (x == nullptr)
        return nullptr;
    ZuAttributeList& view = x->attributeView;
    view.m_items.clear();
    try {
        view.m_items.reserve(kMaxAttributes); // attributes never exceed it: no throw below
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (zu_AttributeValuePair* a = m_firstAttribute; a != nullptr; a = a->m_next)
        if (!IsBoundAttribute(*a))
            view.m_items.push_back(a);
    return &view;
}

ZuSingleElementList* ZuXmlElement::GetChildList()
{
    Extras* x = Extra();
    return x != nullptr ? x->childView.Refresh() : nullptr;
}

ZuXmlElement* ZuXmlElement::GetFirstChild(const char* nsUri, const char* localName) const
{
    return FindChild(nsUri, localName);
}

ZuXmlElement* ZuXmlElement::FindChild(const char* nsUri, const char* localName) const
{
    if (localName == nullptr)
        return nullptr;
    const std::string_view local(localName);
    const std::string_view ns(nsUri ? nsUri : "");
    for (ZuXmlElement* c = m_firstChild; c != nullptr; c = c->m_next)
        if (c->m_localName == local && c->m_nsUri == ns)
            return c;
    return nullptr;
}

void ZuXmlElement::InsertBefore(ZuXmlElement* child, ZuXmlElement* before)
{
    ZuXmlElement* after = before != nullptr ? before->m_previous : m_lastChild;
    child->m_previous = after;
    child->m_next = before;
    (after != nullptr ? after->m_next : m_firstChild) = child;
    (before != nullptr ? before->m_previous : m_lastChild) = child;
    child->m_parent = this;
    ++m_childCount;
}

int ZuXmlElement::AddChild(ZuXmlElement* child)
{
    if (child == nullptr || child->m_context != m_context || child->m_parent != nullptr ||
        m_childCount >= kMaxChildren)
        return 0;
    // A child that is this element or one of its ancestors would make a cycle.
    for (const ZuXmlElement* e = this; e != nullptr; e = e->m_parent)
        if (e == child)
            return 0;
    const int rank = ChildRank(*child);
    ZuXmlElement* before = nullptr;
    for (ZuXmlElement* c = m_lastChild; c != nullptr && ChildRank(*c) > rank; c = c->m_previous)
        before = c;
    InsertBefore(child, before);
    return 1;
}

int ZuXmlElement::ChildRank(const ZuXmlElement&) const { return 0; }

bool ZuXmlElement::IsBoundAttribute(const zu_AttributeValuePair&) const { return false; }

bool ZuXmlElement::Is(const char* nsUri, const char* localName) const
{
    return Eq(m_nsUri, nsUri) && Eq(m_localName, localName);
}

const char* ZuXmlElement::ChildText(const char* nsUri, const char* localName) const
{
    const ZuXmlElement* c = FindChild(nsUri, localName);
    return c ? c->GetText() : nullptr;
}

int ZuXmlElement::SetChildText(const char* nsUri, const char* localName, const char* text)
{
    ZuXmlElement* c = FindChild(nsUri, localName);
    if (text == nullptr) {
        if (c != nullptr)
            Unlink(c);
        return 1;
    }
    if (c == nullptr) {
        c = m_context->NewElement(nsUri ? nsUri : "", localName ? localName : "");
        if (c == nullptr || AddChild(c) == 0)
            return 0;
    }
    return c->SetText(text);
}

int ZuXmlElement::ReplaceChild(const char* nsUri, const char* const* names, size_t count, ZuXmlElement* child)
{
    if (child != nullptr && (child->m_context != m_context || child->m_parent != nullptr))
        return 0;
    for (size_t i = 0; i < count; ++i)
        while (ZuXmlElement* old = FindChild(nsUri, names[i]))
            Unlink(old);
    return child == nullptr ? 1 : AddChild(child);
}

int ZuXmlElement::ReplaceChild(const char* nsUri, const char* localName, ZuXmlElement* child)
{
    return ReplaceChild(nsUri, &localName, 1, child);
}

int ZuXmlElement::AddTo(ZuSingleElementList& view, ZuXmlElement* element) { return view.Add(element); }

void ZuXmlElement::Unlink(ZuXmlElement* child)
{
    // The element stays owned by the context; it only leaves this tree.
    if (child->m_parent != this)
        return;
    (child->m_previous != nullptr ? child->m_previous->m_next : m_firstChild) = child->m_next;
    (child->m_next != nullptr ? child->m_next->m_previous : m_lastChild) = child->m_previous;
    child->m_previous = child->m_next = nullptr;
    child->m_parent = nullptr;
    --m_childCount;
}
