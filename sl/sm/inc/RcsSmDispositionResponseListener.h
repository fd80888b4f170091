#pragma once

// Takes the final response of every disposition notification a messaging
// pager object sends and disposes of its service; nothing is reported to
// anyone. The services it was given are its own: those still waiting when it
// is destroyed are closed and deleted then. Task-only.
#include "EventListener.h"
#include "IMSList.h"

class CommonComponentsBase;

class RcsSmDispositionResponseListener : public ResponseListener {
 public:
  RcsSmDispositionResponseListener() = default;
  ~RcsSmDispositionResponseListener() override;
  RcsSmDispositionResponseListener(const RcsSmDispositionResponseListener&) = delete;
  RcsSmDispositionResponseListener& operator=(const RcsSmDispositionResponseListener&) = delete;

  // Takes a sent service (tracked under the messaging category); 1 taken, 0
  // for NULL or no memory (the caller still owns it then).
  int Adopt(CommonComponentsBase* service);
  // Services still waiting for their final response.
  unsigned Count();

  // Whatever the outcome, the service is closed and deleted.
  void notifyResponse(CommonComponentsBase* component, zuErrorCodes code) override;

 private:
  // The nodes hold the services; freeing a node frees no service.
  class ServiceList : public IMSList {
   public:
    ~ServiceList() override { DeleteList(); }
    int FreeNodeData(void*) override { return 1; }
  };
  static void Dispose(CommonComponentsBase* service);
  ServiceList m_Services;
};
