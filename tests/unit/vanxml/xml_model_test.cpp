#include <gtest/gtest.h>

#include <string>

#include "XmlTestContext.h"
#include "vanxml.h"

namespace {

TEST(XmlFactory, KnownSchemasOnly)
{
    for (int id : {0, 1, 2, 3, 13, 15, 17}) {
        ContextPtr ctx = MakeContext(id);
        ASSERT_NE(ctx, nullptr) << id;
        EXPECT_EQ(ctx->GetSchemaId(), id);
        EXPECT_EQ(ctx->GetMarshaller(), ctx->GetMarshaller());
        EXPECT_EQ(ctx->GetUnMarshaller(), ctx->GetUnMarshaller());
        EXPECT_EQ(ctx->GetDataBinder(), ctx->GetDataBinder());
        ASSERT_NE(ctx->GetDataBinder()->CreateRootElement(), nullptr);
    }
    for (int id : {-1, 4, 12, 14, 16, 18, 1000})
        EXPECT_EQ(XMLFactory::newInstance(id), nullptr) << id;
    XMLFactory::deleteContext(nullptr);
}

TEST(XmlFactory, BindersAreTheSchemasOwn)
{
    EXPECT_NE(dynamic_cast<IsComposingDataBinder*>(MakeContext(0)->GetDataBinder()), nullptr);
    EXPECT_NE(dynamic_cast<ResourceListsDataBinder*>(MakeContext(1)->GetDataBinder()), nullptr);
    EXPECT_NE(dynamic_cast<ConferenceInfoDataBinder*>(MakeContext(2)->GetDataBinder()), nullptr);
    EXPECT_NE(dynamic_cast<IMDNDataBinder*>(MakeContext(3)->GetDataBinder()), nullptr);
    EXPECT_NE(dynamic_cast<WapProvDataBinder*>(MakeContext(13)->GetDataBinder()), nullptr);
    EXPECT_NE(dynamic_cast<PidfDataBinder*>(MakeContext(15)->GetDataBinder()), nullptr);
    EXPECT_NE(dynamic_cast<RlmiDataBinder*>(MakeContext(17)->GetDataBinder()), nullptr);
}

class XmlModel : public ::testing::Test {
protected:
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_RESOURCE_LISTS);
    ContextPtr other = MakeContext(ZU_XML_SCHEMA_RESOURCE_LISTS);
    ResourceListsDataBinder* b = static_cast<ResourceListsDataBinder*>(ctx->GetDataBinder());
};

TEST_F(XmlModel, AddChildRefusesCyclesSecondParentsAndOtherContexts)
{
    zu_listType* outer = b->CreateListType();
    zu_listType* inner = b->CreateListType();
    ASSERT_EQ(outer->AddList(inner), 1);
    EXPECT_EQ(inner->AddChild(outer), 0);            // would make a cycle
    EXPECT_EQ(inner->AddChild(inner), 0);            // itself
    EXPECT_EQ(b->CreateListType()->AddChild(inner), 0); // already has a parent
    EXPECT_EQ(outer->AddChild(nullptr), 0);
    EXPECT_EQ(outer->AddChild(other->GetDataBinder()->CreateElement(ZU_NS_RESOURCE_LISTS, "entry")), 0);
    EXPECT_EQ(outer->getListList()->Add(other->GetDataBinder()->CreateElement(ZU_NS_RESOURCE_LISTS, "list")), 0);
    EXPECT_EQ(ctx->GetMarshaller()->Marshall(other->GetDataBinder()->CreateRootElement()), nullptr);
}

TEST_F(XmlModel, ListsAreLiveViewsThatSelectByName)
{
    zu_listType* list = b->CreateListType();
    ZuSingleElementList* entries = list->getEntryList();
    EXPECT_EQ(entries->GetCount(), 0);
    EXPECT_EQ(entries->Add(b->CreateListType()), 0); // a list is not an entry
    EXPECT_EQ(entries->Add(b->CreateEntryType()), 1);
    EXPECT_EQ(list->AddEntry(b->CreateEntryType()), 1);
    EXPECT_EQ(list->getEntryList()->GetCount(), 2);
    EXPECT_EQ(list->GetChildList()->GetCount(), 2);
    EXPECT_EQ(list->getListList()->GetCount(), 0);
    EXPECT_EQ(entries->GetKeyAtIndex(2), nullptr);
}

TEST_F(XmlModel, AttributesResolvePrefixesAndBoundFieldsAreLeftOut)
{
    zu_entryType* e = b->CreateEntryType();
    e->setUriValue("sip:a@x");
    EXPECT_EQ(e->AddAttribute(new zu_AttributeValuePair("cp:copyControl", "to")), 1);
    EXPECT_EQ(e->AddAttribute(new zu_AttributeValuePair("nope:x", "1")), 0); // unknown prefix, pair freed
    EXPECT_EQ(e->AddAttribute(new zu_AttributeValuePair("xmlns:cp", "urn:x")), 0);
    EXPECT_EQ(e->SetAttribute("bad name", "v"), 0);
    EXPECT_EQ(e->AddAttribute(nullptr), 0);
    ZuAttributeList* attrs = e->GetAttributeList();
    ASSERT_EQ(attrs->GetCount(), 1);
    EXPECT_STREQ(attrs->GetKeyAtIndex(0)->GetName(), "cp:copyControl");
    EXPECT_STREQ(attrs->GetKeyAtIndex(0)->GetValue(), "to");
    EXPECT_EQ(attrs->GetKeyAtIndex(1), nullptr);
    // A pair already attached cannot be attached twice.
    EXPECT_EQ(b->CreateEntryType()->AddAttribute(attrs->GetKeyAtIndex(0)), 0);
    // Replacing keeps the position; NULL removes.
    e->AddAttribute(new zu_AttributeValuePair("cp:copyControl", "cc"));
    EXPECT_STREQ(e->getCopyControlValue(), "cc");
    e->SetAttribute("uri", nullptr);
    EXPECT_EQ(e->getUriValue(), nullptr);
    EXPECT_STREQ(e->GetAttributeNS(ZU_NS_COPYCONTROL, "copyControl"), "cc");
    EXPECT_EQ(e->GetAttribute("copyControl"), nullptr); // namespaced, not plain
}

TEST_F(XmlModel, InvalidNamesAreRefusedAtCreation)
{
    for (const char* name : {"", "a b", "1abc", "a:b", "x<y", "-a"})
        EXPECT_EQ(b->CreateElement(ZU_NS_RESOURCE_LISTS, name), nullptr) << name;
    EXPECT_EQ(b->CreateElement(ZU_NS_RESOURCE_LISTS, nullptr), nullptr);
    EXPECT_EQ(b->CreateElement("urn:\xC3\x28", "ok"), nullptr);
    EXPECT_NE(b->CreateElement(nullptr, "plain"), nullptr);
}

TEST_F(XmlModel, TextsAreNullWhenAbsentAndEmptyWhenEmpty)
{
    zu_entryType* e = b->CreateEntryType();
    EXPECT_STREQ(e->GetText(), "");
    EXPECT_EQ(e->getDisplayName(), nullptr);
    zu_displayNameType* dn = b->CreateDisplayNameType();
    e->setDisplayName(dn);
    EXPECT_STREQ(e->getDisplayName()->GetText(), "");
    e->setDisplayName(nullptr);
    EXPECT_EQ(e->getDisplayName(), nullptr);
    EXPECT_EQ(dn->GetParent(), nullptr);
}

} // namespace
