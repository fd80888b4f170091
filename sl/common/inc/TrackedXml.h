#pragma once

#include "XMLContext.h"
#include "XMLFactory.h"
#include "zu_memlog.h"

// A context of one schema and the document parsed or built in it, both
// recorded with the allocation tracker while they live; the context (and
// with it the document) is deleted with this object.
class TrackedXml {
 public:
  explicit TrackedXml(int schema) : m_pContext(XMLFactory::newInstance(schema)) {
    if (m_pContext) tymemlog_add(TYMEMLOG_CAT_XML, __FILE__, __LINE__, m_pContext, sizeof(XMLContext));
  }
  ~TrackedXml() {
    if (m_pDocument) tymemlog_remove(TYMEMLOG_CAT_XML, m_pDocument);
    if (m_pContext) {
      tymemlog_remove(TYMEMLOG_CAT_XML, m_pContext);
      XMLFactory::deleteContext(m_pContext);
    }
  }
  TrackedXml(const TrackedXml&) = delete;
  TrackedXml& operator=(const TrackedXml&) = delete;
  XMLContext* Context() const { return m_pContext; }
  template <typename T>
  T* Document(T* root) {
    if (root && !m_pDocument) {
      m_pDocument = root;
      tymemlog_add(TYMEMLOG_CAT_XML, __FILE__, __LINE__, root, sizeof(T));
    }
    return root;
  }

 private:
  XMLContext* m_pContext;
  void* m_pDocument = nullptr;
};
