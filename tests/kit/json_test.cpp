#include <gtest/gtest.h>

#include "host/page_object.h"
#include "kit/json.h"

namespace {

TEST(Json, VariantsBecomeJsonValues) {
  FB::VariantMap map{{"encodeddata", "RkxW"},
                     {"audiotime", std::string("1250")},
                     {"wide", std::wstring(L"\u00E9")},
                     {"list", FB::VariantList{1, 2.5, true, FB::FBNull(), FB::variant()}}};
  Json::Value v = FB::variantToJsonValue(map);
  ASSERT_TRUE(v.isObject());
  EXPECT_EQ(v["audiotime"].asString(), "1250");
  EXPECT_EQ(v["wide"].asString(), "\xC3\xA9");
  ASSERT_TRUE(v["list"].isArray());
  EXPECT_EQ(v["list"][0].asInt(), 1);
  EXPECT_DOUBLE_EQ(v["list"][1].asDouble(), 2.5);
  EXPECT_TRUE(v["list"][2].asBool());
  EXPECT_TRUE(v["list"][3].isNull());
  EXPECT_TRUE(v["list"][4].isNull());
  EXPECT_EQ(Json::FastWriter().write(FB::variantToJsonValue(FB::VariantMap{{"a", "b"}})), "{\"a\":\"b\"}\n");
}

TEST(Json, PageObjectsHaveNoJsonForm) {
  EXPECT_THROW(FB::variantToJsonValue(host::makeObject(FB::BrowserHostPtr())), FB::bad_variant_cast);
}

}  // namespace
