#include "XMLContext.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "XMLDataBinder.h"
#include "XmlSchema.h"
#include "XmlText.h"
#include "ZuXmlElement.h"

namespace {
// A block taken from the heap: this header, then the memory handed out.
struct Block {
    Block* older;
    size_t size;
};
struct Kept {
    Kept* older;
    void* object;
    void (*destroy)(void*);
};
constexpr size_t kHeader = (sizeof(Block) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
// Blocks grow with the document, up to this size; larger requests get a
// block of their own.
constexpr size_t kMaxBlock = 64 * 1024;
} // namespace

XMLContext::XMLContext(const XmlSchema& schema)
    : m_schema(schema), m_marshaller(this), m_unmarshaller(this), m_cur(m_inline), m_end(m_inline + kInlineBlock)
{
}

XMLContext::~XMLContext()
{
    // Elements only hold plain pointers to each other, so the order among
    // them does not matter.
    DestroyUntil(nullptr, nullptr);
    if (m_binder != nullptr)
        m_binder->~XMLDataBinder();
    for (Block* b = static_cast<Block*>(m_blocks); b != nullptr;) {
        Block* older = b->older;
        std::free(b);
        b = older;
    }
}

bool XMLContext::Init()
{
    m_binder = m_schema.createBinder(this);
    return m_binder != nullptr;
}

int XMLContext::GetSchemaId() const { return m_schema.id; }

bool XMLContext::Keep(void* object, void (*destroy)(void*))
{
    auto* k = static_cast<Kept*>(Allocate(sizeof(Kept), alignof(Kept)));
    if (k == nullptr)
        return false;
    *k = {static_cast<Kept*>(m_kept), object, destroy};
    m_kept = k;
    return true;
}

void XMLContext::DestroyUntil(ZuXmlElement* stop, void* keptStop)
{
    // Elements first: they may point into what is kept.
    while (m_newest != stop) {
        ZuXmlElement* e = m_newest;
        m_newest = e->m_older;
        e->~ZuXmlElement();
    }
    while (m_kept != keptStop) {
        Kept* k = static_cast<Kept*>(m_kept);
        m_kept = k->older;
        k->destroy(k->object);
    }
}

void XMLContext::Rollback(const Mark& mark)
{
    DestroyUntil(mark.newest, mark.kept);
    for (Block* b = static_cast<Block*>(m_blocks); b != mark.blocks;) {
        Block* older = b->older;
        std::free(b);
        b = older;
    }
    m_blocks = mark.blocks;
    m_cur = mark.cur;
    m_end = mark.end;
}

void* XMLContext::AllocateSlow(size_t size, size_t align)
{
    if (align > alignof(std::max_align_t) || size > SIZE_MAX / 2)
        return nullptr;
    const size_t want = size + align;
    if (want > m_nextBlock / 4) {
        // A block of its own, behind the current one, which stays current.
        auto* b = static_cast<Block*>(std::malloc(kHeader + size));
        if (b == nullptr)
            return nullptr;
        b->older = static_cast<Block*>(m_blocks);
        b->size = size;
        m_blocks = b;
        return reinterpret_cast<unsigned char*>(b) + kHeader;
    }
    auto* b = static_cast<Block*>(std::malloc(kHeader + m_nextBlock));
    if (b == nullptr)
        return nullptr;
    b->older = static_cast<Block*>(m_blocks);
    b->size = m_nextBlock;
    m_blocks = b;
    m_cur = reinterpret_cast<unsigned char*>(b) + kHeader;
    m_end = m_cur + m_nextBlock;
    if (m_nextBlock < kMaxBlock)
        m_nextBlock *= 2;
    return Allocate(size, align);
}

const char* XMLContext::Copy(std::string_view text)
{
    auto* p = static_cast<char*>(Allocate(text.size() + 1, 1));
    if (p == nullptr)
        return nullptr;
    if (!text.empty())
        std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

const char* XMLContext::Namespace(std::string_view nsUri)
{
    if (nsUri.empty())
        return "";
    const char* known = m_schema.KnownNamespace(nsUri);
    return known != nullptr ? known : Copy(nsUri);
}

ZuXmlElement* XMLContext::NewElement(std::string_view nsUri, std::string_view localName)
{
    if (!XmlText::IsNCName(localName) || XmlText::CheckChars(localName) != nullptr ||
        XmlText::CheckChars(nsUri) != nullptr)
        return nullptr;
    const char* ns = Namespace(nsUri);
    const char* local = Copy(localName);
    if (ns == nullptr || local == nullptr)
        return nullptr;
    return m_schema.createElement(this, {ns, nsUri.size()}, {local, localName.size()});
}
