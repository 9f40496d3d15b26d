#include <gtest/gtest.h>

#include "host/page_object.h"
#include "kit/variant.h"

namespace {

using FB::variant;

TEST(Variant, NumbersConvertWithinRangeAndCutFractions) {
  EXPECT_EQ(variant(65606).convert_cast<int32_t>(), 65606);
  EXPECT_EQ(variant(3.9).convert_cast<int32_t>(), 3);
  EXPECT_EQ(variant(-3.9).convert_cast<int32_t>(), -3);
  EXPECT_EQ(variant(true).convert_cast<int32_t>(), 1);
  EXPECT_EQ(variant(" 42 ").convert_cast<int32_t>(), 42);
  EXPECT_EQ(variant("-7.5").convert_cast<int16_t>(), -7);
  EXPECT_EQ(variant(4294967295.0).convert_cast<uint32_t>(), 4294967295u);
  EXPECT_FLOAT_EQ(variant(0.25).convert_cast<float>(), 0.25f);
  EXPECT_DOUBLE_EQ(variant("1e3").convert_cast<double>(), 1000.0);
  EXPECT_EQ(variant(static_cast<uint64_t>(7)).convert_cast<int8_t>(), 7);
}

TEST(Variant, RefusedConversionsThrowBadVariantCast) {
  struct Case {
    variant value;
    const char* what;
  };
  const Case cases[] = {
      {variant(4294967296.0), "uint32 from a number too large"},
      {variant(-1), "uint32 from a negative number"},
      {variant(1e300), "int32 from a huge double"},
      {variant(std::nan("")), "int32 from NaN"},
      {variant("12abc"), "int32 from a text that is not a number"},
      {variant(""), "int32 from an empty text"},
      {variant(), "int32 from undefined"},
      {variant(FB::FBNull()), "int32 from null"},
      {variant(FB::VariantList{1, 2}), "int32 from a list"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.value.convert_cast<uint32_t>(), FB::bad_variant_cast) << c.what;
  }
  EXPECT_THROW(variant(40000).convert_cast<int16_t>(), FB::bad_variant_cast);
  EXPECT_THROW(variant().convert_cast<bool>(), FB::bad_variant_cast);
  EXPECT_THROW(variant("maybe").convert_cast<bool>(), FB::bad_variant_cast);
  EXPECT_THROW(variant(1).convert_cast<FB::JSObjectPtr>(), FB::bad_variant_cast);
  EXPECT_THROW(variant().convert_cast<std::string>(), FB::bad_variant_cast);
  EXPECT_THROW(variant("x").convert_cast<FB::VariantMap>(), FB::bad_variant_cast);
  // A standard exception with a text that names both types.
  try {
    variant("abc").convert_cast<int32_t>();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot convert from string to int32");
  }
}

TEST(Variant, BooleansAndTexts) {
  EXPECT_TRUE(variant("TRUE").convert_cast<bool>());
  EXPECT_FALSE(variant("false").convert_cast<bool>());
  EXPECT_TRUE(variant("2").convert_cast<bool>());
  EXPECT_FALSE(variant(0.0).convert_cast<bool>());
  EXPECT_EQ(variant(true).convert_cast<std::string>(), "true");
  EXPECT_EQ(variant(-12).convert_cast<std::string>(), "-12");
  EXPECT_EQ(variant(1.5).convert_cast<std::string>(), "1.5");
  EXPECT_EQ(variant(3.0).convert_cast<std::string>(), "3");
}

TEST(Variant, WideTextsRoundTripThroughUtf8) {
  const std::string utf8 = "gr\xC3\xBC\xC3\x9F \xE4\xB8\xAD \xF0\x9F\x8E\xA4";
  const std::wstring wide = variant(utf8).convert_cast<std::wstring>();
  EXPECT_EQ(wide, std::wstring(L"gr\u00FC\u00DF \u4E2D \U0001F3A4"));
  EXPECT_EQ(variant(wide).convert_cast<std::string>(), utf8);
  // Malformed bytes never fail: each becomes U+FFFD.
  EXPECT_EQ(FB::utf8_to_wstring("a\xC3(\xFF"), std::wstring(L"a\uFFFD(\uFFFD"));
  EXPECT_EQ(FB::utf8_to_wstring("\xE0\x80\x80"), std::wstring(L"\uFFFD\uFFFD\uFFFD"));
}

TEST(Variant, PageArraysAndObjectsBecomeListsAndMaps) {
  FB::BrowserHostPtr noHost;
  auto a = host::makeObject(noHost, {{"w", "a"}, {"p", "AH"}});
  auto b = host::makeObject(noHost, {{"w", "b"}});
  auto array = host::makeArray(noHost, {a, b});
  const auto objects = variant(array).convert_cast<std::vector<FB::JSObjectPtr>>();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0], a);
  EXPECT_EQ(objects[1], b);
  const FB::VariantMap map = variant(a).convert_cast<FB::VariantMap>();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("p").convert_cast<std::string>(), "AH");
  // A null object reads as an empty map; an object that is no array is no list.
  EXPECT_TRUE(variant(FB::JSObjectPtr()).convert_cast<FB::VariantMap>().empty());
  EXPECT_THROW(variant(a).convert_cast<FB::VariantList>(), FB::bad_variant_cast);
  // An array whose elements are not all objects is no list of objects.
  EXPECT_THROW(variant(host::makeArray(noHost, {a, 3})).convert_cast<std::vector<FB::JSObjectPtr>>(),
               FB::bad_variant_cast);
  EXPECT_EQ(variant(FB::FBNull()).convert_cast<FB::JSObjectPtr>(), nullptr);
}

TEST(Variant, AnObjectClaimingMoreElementsThanItHasIsNoList) {
  FB::BrowserHostPtr noHost;
  auto huge = host::makeObject(noHost, {{"length", 4294967295.0}, {"0", "a"}});
  EXPECT_THROW(variant(huge).convert_cast<FB::VariantList>(), FB::bad_variant_cast);
  EXPECT_THROW(variant(huge).convert_cast<std::vector<FB::JSObjectPtr>>(), FB::bad_variant_cast);
  // Within its members a gap is an undefined element, as in a sparse array.
  auto sparse = host::makeObject(noHost, {{"length", 2.0}, {"1", "b"}});
  const FB::VariantList list = variant(sparse).convert_cast<FB::VariantList>();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].empty());
  EXPECT_EQ(list[1].convert_cast<std::string>(), "b");
}

}  // namespace
