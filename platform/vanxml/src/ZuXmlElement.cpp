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

bool Eq(const std::string& a, const char* b) { return b != nullptr && a == b; }
} // namespace

namespace {

// Freed element blocks of one thread, by size in steps of 16 bytes; each
// list is bounded, and the lists are freed when the thread ends.
class ElementPool {
public:
    static constexpr size_t kStep = 16;
    static constexpr size_t kClasses = 48;  // blocks up to 768 bytes
    static constexpr size_t kKeep = 256;    // blocks kept per size

    ~ElementPool();
    void* Take(size_t size)
    {
        const size_t c = Class(size);
        if (c < kClasses && !m_free[c].empty()) {
            void* p = m_free[c].back();
            m_free[c].pop_back();
            return p;
        }
        return ::operator new(Rounded(size));
    }
    // Every block of a size class has the class's full size, wherever it was
    // made, so any freed block can serve the next request of its class.
    static size_t Rounded(size_t size)
    {
        const size_t c = Class(size);
        return c < kClasses ? (c + 1) * kStep : size;
    }
    void Give(void* p, size_t size)
    {
        const size_t c = Class(size);
        if (c < kClasses && m_free[c].size() < kKeep) {
            try {
                m_free[c].push_back(p);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
        ::operator delete(p);
    }

private:
    static size_t Class(size_t size) { return size == 0 ? 0 : (size - 1) / kStep; }
    std::vector<void*> m_free[kClasses];
};

// Trivially destructible, so it stays readable while the thread's other
// objects are destroyed: an element freed after the pool went is simply
// given back to the heap.
thread_local bool t_poolGone = false;

ElementPool::~ElementPool()
{
    t_poolGone = true;
    for (auto& list : m_free)
        for (void* p : list)
            ::operator delete(p);
}

ElementPool* Pool()
{
    if (t_poolGone)
        return nullptr;
    thread_local ElementPool pool;
    return &pool;
}

} // namespace

void* ZuXmlElement::operator new(size_t size)
{
    ElementPool* pool = Pool();
    return pool != nullptr ? pool->Take(size) : ::operator new(ElementPool::Rounded(size));
}

void ZuXmlElement::operator delete(void* p, size_t size)
{
    if (p == nullptr)
        return;
    if (ElementPool* pool = Pool())
        pool->Give(p, size);
    else
        ::operator delete(p);
}

ZuXmlElement::ZuXmlElement(XMLContext* context, std::string nsUri, std::string localName)
    : m_context(context), m_nsUri(std::move(nsUri)), m_localName(std::move(localName)),
      m_childView(context, this)
{
}

ZuXmlElement::~ZuXmlElement() = default;

int ZuXmlElement::SetText(const char* text)
{
    try {
        m_text = text ? text : "";
    } catch (const std::bad_alloc&) {
        return 0;
    }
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
    const char* ns = nsUri ? nsUri : "";
    for (const auto& a : m_attributes)
        if (a->m_localName == localName && a->m_nsUri == ns)
            return a->m_value.c_str();
    return nullptr;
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
        for (auto it = m_attributes.begin(); it != m_attributes.end(); ++it)
            if ((*it)->m_localName == local && (*it)->m_nsUri == ns) {
                m_attributes.erase(it);
                return 1;
            }
        return 1;
    }
    zu_AttributeValuePair* pair = new (std::nothrow) zu_AttributeValuePair(nullptr, nullptr);
    if (pair == nullptr)
        return 0;
    try {
        pair->m_name = name;
        pair->m_value = value;
    } catch (const std::bad_alloc&) {
        delete pair;
        return 0;
    }
    return AddAttribute(pair);
}

int ZuXmlElement::AddAttribute(zu_AttributeValuePair* pair)
{
    if (pair == nullptr || pair->m_owner != nullptr)
        return 0;
    std::unique_ptr<zu_AttributeValuePair> owned(pair);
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
    try {
        pair->m_nsUri = ns;
        pair->m_localName = std::string(local);
        for (auto& a : m_attributes)
            if (a->m_localName == pair->m_localName && a->m_nsUri == pair->m_nsUri) {
                pair->m_owner = this;
                a = std::move(owned); // replaces in place, keeping the order
                return 1;
            }
        if (m_attributes.size() >= kMaxAttributes)
            return 0;
        m_attributes.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    pair->m_owner = this;
    return 1;
}

ZuAttributeList* ZuXmlElement::GetAttributeList()
{
    m_attributeView.m_items.clear();
    m_attributeView.m_items.reserve(kMaxAttributes); // attributes never exceed it: no throw below
    for (const auto& a : m_attributes)
        if (!IsBoundAttribute(*a))
            m_attributeView.m_items.push_back(a.get());
    return &m_attributeView;
}

ZuSingleElementList* ZuXmlElement::GetChildList() { return m_childView.Refresh(); }

ZuXmlElement* ZuXmlElement::GetFirstChild(const char* nsUri, const char* localName) const
{
    return FindChild(nsUri, localName);
}

ZuXmlElement* ZuXmlElement::FindChild(const char* nsUri, const char* localName) const
{
    if (localName == nullptr)
        return nullptr;
    const char* ns = nsUri ? nsUri : "";
    for (ZuXmlElement* c : m_children)
        if (c->m_localName == localName && c->m_nsUri == ns)
            return c;
    return nullptr;
}

int ZuXmlElement::AddChild(ZuXmlElement* child)
{
    if (child == nullptr || child->m_context != m_context || child->m_parent != nullptr ||
        m_children.size() >= kMaxChildren)
        return 0;
    // A child that is this element or one of its ancestors would make a cycle.
    for (const ZuXmlElement* e = this; e != nullptr; e = e->m_parent)
        if (e == child)
            return 0;
    const int rank = ChildRank(*child);
    size_t pos = m_children.size();
    while (pos > 0 && ChildRank(*m_children[pos - 1]) > rank)
        --pos;
    try {
        m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(pos), child);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    child->m_parent = this;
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
        try {
            c = m_context->NewElement(nsUri, localName);
        } catch (const std::bad_alloc&) {
            return 0;
        }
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
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
        if (*it == child) {
            m_children.erase(it);
            child->m_parent = nullptr;
            return;
        }
}
