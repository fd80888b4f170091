// Presence queries through the enabler and the host table against a
// scripted peer: the host calls' refusals, a contact query answered by a
// NOTIFY whose services reach the host, a list query as one SUBSCRIBE at the
// own URI, and the failure rule of a 403 not authorized for presence.
#include "IMSMemTrack.h"
#include "KPresService.h"
#include "presence_notify_bodies.h"
#include "presence_subscribe_doubles.h"

namespace {

using namespace presnotify;

// Through the enabler and the host table.
class PresenceSubscribe : public prestest::SubscribeTestBase {
 protected:
  void PresenceSettings() override { Set("presence.subscribe", "1"); }
  void SetUp() override {
    prestest::SubscribeTestBase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(nullptr, StartPresence());
  }
  // The host answers the trigger; a 200 allows subscribing.
  void Published() {
    ASSERT_EQ(0, Publish({&KRCSCAPABILITIES::bImSupported}));
    std::shared_ptr<vanstack::SipMessage> pub;
    // The PUBLISH may be held back for a while, so the clock moves in steps of 100 ms, for at most
    // 10 s, until it shows up.
    for (int i = 0; i < 100 && !pub; ++i) {
      for (auto& m : Requests("PUBLISH")) pub = m;
      if (!pub) Advance(100);
    }
    ASSERT_NE(nullptr, pub);
    // Forgets the PUBLISH, so that later calls of Requests start with an empty list.
    seen_.clear();
    Reply(*pub, 200, "Expires: 3600\nSIP-ETag: e1\n");
    ASSERT_EQ(1, enabler_->IsSubscribeAllowed());
    host_.Clear();
  }
  std::string Bob() const { return "sip:bob@" + peer_.hostport(); }
};

TEST_F(PresenceSubscribe, QueriesRefusedAtOnce) {
  // Before any PUBLISH 200 no query is sent.
  EXPECT_EQ(KRCS_FAILURE, enabler_->GetContactCap(Bob().c_str(), nullptr));
  // From here on a refusal comes from the argument itself and not from the missing publication.
  Published();
  struct Case {
    const char* name;
    std::string uri;
  };
  // In the second entry the hex escape ends at the at sign, which is no hex digit, so it puts
  // exactly one control character into the user part.
  const std::vector<Case> bad = {
      {"empty", ""},
      {"control character", "sip:bob\x01@" + peer_.hostport()},
      {"question mark", Bob() + "?Subject=x"},
      {"angle", "sip:bob@" + peer_.hostport() + ">"},
      {"blank after at", "sip:bob@ " + peer_.hostport()},
      {"100 characters", "sip:" + std::string(96 - peer_.hostport().size(), 'b') + "@" + peer_.hostport()},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    host_.Clear();
    EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactCap(c.uri.c_str(), &host_));
    // The host hears of a refusal through its status slot too. The id is 0, as no request was
    // made.
    auto st = host_.Slot("status");
    ASSERT_EQ(1u, st.size());
    EXPECT_EQ(KRCS_INVALID_ARGUMENT, st[0].status);
    EXPECT_EQ(0u, st[0].requestId);
  }
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactCap(nullptr, nullptr));
  // Lists: too long, only empty entries, a bad entry.
  std::vector<std::string> many(501, Bob());
  // The pointers lead into the strings of many, which must stay alive and unchanged during the
  // call. All 501 entries are valid by themselves, so the length of the list is the sole reason
  // for refusal.
  std::vector<char*> ptrs;
  for (auto& s : many) ptrs.push_back(s.data());
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(ptrs.data(), 501, nullptr));
  // Null and empty entries are skipped in a list that also has real ones, as the list query below
  // shows. Here nothing is left to ask for.
  std::string empty;
  char* onlyEmpty[] = {nullptr, empty.data()};
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(onlyEmpty, 2, nullptr));
  // The first entry is good; the second alone makes the whole list fail, so no partial query goes
  // out.
  std::string badEntry = Bob() + "?x";
  char* withBad[] = {many[0].data(), badEntry.data()};
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(withBad, 2, nullptr));
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(nullptr, 2, nullptr));
  // Checked once at the end for all the refusals above.
  EXPECT_TRUE(Requests("SUBSCRIBE").empty());
}

TEST_F(PresenceSubscribe, ContactQueryReportsItsServices) {
  Published();
  // Separators before the at sign go; ";user=phone" is cut.
  const std::string asked = "sip:+1 (555) 123-4@" + peer_.hostport() + ";user=phone";
  EXPECT_EQ(KRCS_SUCCESS, enabler_->GetContactCap(asked.c_str(), &host_));
  auto st = host_.Slot("status");
  ASSERT_EQ(1u, st.size());
  EXPECT_EQ(KRCS_PRES_CMD_GET_CONTACT_CAP, st[0].cmd);
  EXPECT_EQ(KRCS_SUCCESS, st[0].status);
  const uint32_t id = st[0].requestId;
  // Queries for one contact carry the bit 0x80000 in their id and list queries 0x100000, while
  // publications start at 0x10000, so an id tells its kind.
  EXPECT_NE(0u, id & 0x80000);
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  // From "+1 (555) 123-4" the blanks, brackets and hyphen are gone, leaving "+15551234". Without
  // this the peer would be asked for a different user.
  EXPECT_EQ("sip:+15551234@" + peer_.hostport(), sub->request_uri());
  // Expires 0 asks for the state once; the services themselves arrive in the NOTIFY that follows,
  // not in this answer.
  Reply(*sub, 200, "Expires: 0\n");
  auto resp = host_.Slot("response");
  ASSERT_EQ(1u, resp.size());
  EXPECT_EQ(KRCS_PRES_CMD_GET_CONTACT_CAP, resp[0].cmd);
  EXPECT_EQ(200u, resp[0].status);
  EXPECT_EQ(id, resp[0].requestId);
  const std::string bob = "sip:+15551234@" + peer_.hostport();
  // A NOTIFY the library cannot read is answered once, and nobody hears of it.
  EXPECT_EQ(std::vector<int>{415}, Notify(*sub, "active", "text/plain", "x"));
  EXPECT_TRUE(host_.Slot("contact").empty());
  EXPECT_EQ(std::vector<int>{200},
            Notify(*sub, "terminated;reason=timeout", "application/pidf+xml",
                   Pidf(bob, {{kMmtelId, "1.0", true}, {"org.openmobilealliance:IM-session", "2.0", false}})));
  auto heard = host_.Slot("contact");
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(bob, heard[0].presentities[0]);
  // There is one entry for each service of the document, in its order. The second service yields
  // an empty string instead of being dropped, so positions still match.
  EXPECT_EQ((std::vector<std::string>{"+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\";video", ""}),
            heard[0].tags);
}

TEST_F(PresenceSubscribe, ListQueryIsOneSubscribeAtTheOwnUri) {
  Published();
  std::string bob = Bob(), carol = "sip:carol@" + peer_.hostport(), empty;
  // The count passed below is 4, with the null and the empty entry included. They are skipped, so
  // bob and carol stand side by side in the body.
  char* contacts[] = {bob.data(), nullptr, empty.data(), carol.data()};
  EXPECT_EQ(KRCS_SUCCESS, enabler_->GetContactListCap(contacts, 4, &host_));
  auto st = host_.Slot("status");
  ASSERT_EQ(1u, st.size());
  EXPECT_EQ(KRCS_PRES_CMD_GET_CONTACT_LIST_CAP, st[0].cmd);
  const uint32_t id = st[0].requestId;
  EXPECT_NE(0u, id & 0x100000);
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(identity_ + ";pres-list=dummy-rfc5367", sub->request_uri());
  EXPECT_NE(std::string::npos, sub->body().find("<entry uri=\"" + bob + "\"/><entry uri=\"" + carol + "\"/>"));
  Reply(*sub, 200, "Expires: 30\n");
  // The list document names bob and carol, but just bob's presence part is enclosed.
  const std::string body = Multipart({{"Content-Type: application/rlmi+xml\r\n", Rlmi(identity_, {{bob, "b"}, {carol, "c"}})},
                                      {"Content-ID: <b>\r\n", Pidf(bob, {{kDpId, "1.0", false}})}});
  EXPECT_EQ(std::vector<int>{200}, Notify(*sub, "active;expires=30", MultipartType(), body));
  auto lists = host_.Slot("list");
  ASSERT_EQ(1u, lists.size());
  EXPECT_EQ(identity_, lists[0].listUri);
  EXPECT_EQ(id, lists[0].requestId);
  EXPECT_EQ(KRCS_PRES_SUBSCRIPTION_ACTIVE, lists[0].status);
  // Carol has no part of her own, so her place stays empty rather than being removed. This keeps
  // the presentities in step with the list.
  EXPECT_EQ((std::vector<std::string>{bob, ""}), lists[0].presentities);
}

TEST_F(PresenceSubscribe, NotAuthorizedForPresenceStopsPublishing) {
  Published();
  EXPECT_EQ(KRCS_SUCCESS, enabler_->GetContactCap(Bob().c_str(), &host_));
  auto sub = TakeSubscribe();
  ASSERT_NE(nullptr, sub);
  // "SIP/2.0 403 " is 12 characters long, so the replacement starts at the reason phrase and swaps
  // its six characters. The phrase matters here, because the rule depends on it and not on the
  // code 403 alone.
  peer_.Reply(*sub, sippeer::Answer(*sub, 403, "").replace(12, 6, "Not Authorized For Presence"), sipPort_);
  Run();
  auto resp = host_.Slot("response");
  ASSERT_EQ(1u, resp.size());
  EXPECT_EQ(403u, resp[0].status);
  // The host gets the phrase in upper case, although the peer sent it in mixed case.
  EXPECT_EQ("NOT AUTHORIZED FOR PRESENCE", resp[0].reason);
  EXPECT_EQ(0, enabler_->IsPresenceEnabled());
  // One refused query also ends the publication side: its service is closed, and the query at the
  // end is refused like one before any publication.
  EXPECT_EQ(nullptr, enabler_->GetSvcMgr()->GetPublishService());
  auto calls = prestest::MonitorCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("SUBSCRIBE 954", calls.back());
  EXPECT_EQ(KRCS_FAILURE, enabler_->GetContactCap(Bob().c_str(), nullptr));
}

}  // namespace
