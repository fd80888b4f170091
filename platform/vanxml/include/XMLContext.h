#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "XMLMarshaller.h"
#include "XMLUnMarshaller.h"

class XMLDataBinder;
class ZuXmlElement;
class XmlSchema;

// One schema's working set. Used by one thread at a time; nothing is shared
// between contexts. Every element belongs to exactly one context and lives
// until the context is deleted.
class XMLContext {
public:
    XMLContext(const XMLContext&) = delete;
    XMLContext& operator=(const XMLContext&) = delete;

    // The context's own objects, the same one on each call.
    XMLMarshaller* GetMarshaller() { return &m_marshaller; }
    XMLUnMarshaller* GetUnMarshaller() { return &m_unmarshaller; }
    XMLDataBinder* GetDataBinder() { return m_binder; }
    int GetSchemaId() const;

    // Library-internal from here on.
    const XmlSchema& Schema() const { return m_schema; }
    // Creates an element of this context typed for (nsUri, localName); NULL
    // for an invalid name or no memory.
    ZuXmlElement* NewElement(std::string_view nsUri, std::string_view localName);

    // Memory of the context's documents: names, texts, elements and
    // attributes are carved from blocks freed all at once with the context.
    // NULL without memory.
    void* Allocate(size_t size, size_t align = alignof(void*))
    {
        const auto at = (reinterpret_cast<std::uintptr_t>(m_cur) + (align - 1)) & ~(std::uintptr_t(align) - 1);
        if (at + size <= reinterpret_cast<std::uintptr_t>(m_end)) {
            m_cur = reinterpret_cast<unsigned char*>(at + size);
            return reinterpret_cast<void*>(at);
        }
        return AllocateSlow(size, align);
    }
    // A NUL-terminated copy of text in the context's memory; NULL without memory.
    const char* Copy(std::string_view text);
    // The namespace text an element keeps: the schema's own for its known
    // namespaces, else a copy; NULL without memory.
    const char* Namespace(std::string_view nsUri);
    // Constructs a T in the context's memory; elements are destroyed with the
    // context (or by Rollback). NULL without memory.
    template <class T, class... Args>
    T* Make(Args&&... args)
    {
        void* p = Allocate(sizeof(T), alignof(T));
        if (p == nullptr)
            return nullptr;
        T* object = new (p) T(std::forward<Args>(args)...);
        Own(object);
        return object;
    }

    // Keeps object until the context is deleted (or rolled back), then
    // calls destroy on it: what elements point into lives as long as they
    // do. false without memory (nothing is kept then).
    bool Keep(void* object, void (*destroy)(void*));

    // A point to go back to: everything made after it is destroyed and its
    // memory given back, so a refused document leaves the context as it was.
    struct Mark {
        unsigned char* cur;
        unsigned char* end;
        void* blocks;
        ZuXmlElement* newest;
        void* kept;
    };
    Mark Here() const { return {m_cur, m_end, m_blocks, m_newest, m_kept}; }
    void Rollback(const Mark& mark);

private:
    friend class XMLFactory;
    explicit XMLContext(const XmlSchema& schema);
    ~XMLContext();
    bool Init();
    // Elements join the list destroyed with the context; the body is here
    // so that making one, which happens for every element read, costs no
    // call. A binder lives in its own field.
    template <class T>
    void Own(T* object)
    {
        if constexpr (std::is_base_of_v<ZuXmlElement, T>) {
            object->m_older = m_newest;
            m_newest = object;
        }
    }
    void* AllocateSlow(size_t size, size_t align);
    void DestroyUntil(ZuXmlElement* stop, void* keptStop);

    // A typical document (a presence document of a few tuples) fits in the
    // first block, which is part of the context.
    static constexpr size_t kInlineBlock = 12288;

    const XmlSchema& m_schema;
    XMLMarshaller m_marshaller;
    XMLUnMarshaller m_unmarshaller;
    XMLDataBinder* m_binder = nullptr;
    ZuXmlElement* m_newest = nullptr; // every element, newest first
    unsigned char* m_cur;
    unsigned char* m_end;
    void* m_blocks = nullptr; // blocks taken from the heap, newest first
    void* m_kept = nullptr;   // objects kept, newest first
    size_t m_nextBlock = 16384;
    alignas(std::max_align_t) unsigned char m_inline[kInlineBlock];
};
