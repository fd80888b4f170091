// The codes the SIP framework hands to RequestListener::notifyRequest and
// ResponseListener::notifyResponse. No other values are ever raised.
#ifndef VANSTACK_ZU_ERROR_CODES_H
#define VANSTACK_ZU_ERROR_CODES_H

enum zuErrorCodes {
  // SUBSCRIBE and un-SUBSCRIBE outcomes.
  CC_SUBSCRIBE_SUCCESS = 12,
  CC_SUBSCRIBE_FAILURE = 13,
  CC_UNSUBSCRIBE_SUCCESS = 14,
  CC_UNSUBSCRIBE_FAILURE = 15,
  // PUBLISH outcomes; 18 and 19 answer the refreshes the caller asks for
  // with PublishService::RefreshEx.
  CC_PUBLISH_SUCCESS = 16,
  CC_PUBLISH_FAILURE = 17,
  CC_REPUBLISH_SUCCESS = 18,
  CC_REPUBLISH_FAILURE = 19,
  CC_UNPUBLISH_SUCCESS = 20,
  CC_UNPUBLISH_FAILURE = 21,
  // MESSAGE outcomes.
  CC_MESSAGE_SUCCESS = 27,
  CC_MESSAGE_FAILURE = 28,
  // Incoming requests.
  CC_HANDLE_NOTIFY = 30,    // NOTIFY in a subscription dialog
  CC_HANDLE_MESSAGE = 33,   // out-of-dialog MESSAGE
  CC_HANDLE_REQUEST = 79,   // any other out-of-dialog request
  // OPTIONS outcomes.
  CC_OPTIONS_SUCCESS = 80,
  CC_OPTIONS_FAILURE = 81,
  // Last callback of every OPTIONS or MESSAGE transaction that was sent.
  CC_GENERIC_CLEANUP = 111,
  // PUBLISH: local or transport failure (status 503), no response (408).
  CC_PUBLISH_TRANSPORT_FAILURE = 117,
  CC_PUBLISH_TIMEOUT = 140,
};

#endif
