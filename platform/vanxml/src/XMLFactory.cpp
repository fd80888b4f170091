#include "XMLFactory.h"

#include <new>

#include "XMLContext.h"
#include "XmlSchema.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANXML_KEEP_SPARE_CONTEXT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANXML_KEEP_SPARE_CONTEXT 0
#endif
#endif
#ifndef VANXML_KEEP_SPARE_CONTEXT
#define VANXML_KEEP_SPARE_CONTEXT 1
#endif

namespace {
// The memory of the last context deleted on this thread, kept for the next
// one: codecs mostly make a context per document and delete it at once, so
// a context then costs no trip to the heap. Under the address sanitizer
// every context is freed, so a use after delete is still caught.
struct SpareContext {
    void* memory = nullptr;
    bool gone = false; // the thread is ending: keep nothing more
    ~SpareContext()
    {
        ::operator delete(memory);
        memory = nullptr;
        gone = true;
    }
};
thread_local SpareContext t_spare;

void* ContextMemory()
{
    if (VANXML_KEEP_SPARE_CONTEXT && t_spare.memory != nullptr) {
        void* m = t_spare.memory;
        t_spare.memory = nullptr;
        return m;
    }
    return ::operator new(sizeof(XMLContext), std::nothrow);
}

void GiveBack(void* memory)
{
    if (VANXML_KEEP_SPARE_CONTEXT && t_spare.memory == nullptr && !t_spare.gone)
        t_spare.memory = memory;
    else
        ::operator delete(memory);
}
} // namespace

XMLContext* XMLFactory::newInstance(int schemaId)
{
    const XmlSchema* schema = XmlSchema::Find(schemaId);
    if (schema == nullptr)
        return nullptr;
    void* memory = ContextMemory();
    if (memory == nullptr)
        return nullptr;
    auto* context = new (memory) XMLContext(*schema);
    if (!context->Init()) {
        deleteContext(context);
        return nullptr;
    }
    return context;
}

void XMLFactory::deleteContext(XMLContext* context)
{
    if (context == nullptr)
        return;
    context->~XMLContext();
    GiveBack(context);
}
