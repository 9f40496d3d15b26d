// The kit's variant conversions on values made from the input: every kind
// a page can hand the plug-in (numbers, texts in either width, page objects
// and arrays with any "length", lists, maps, nesting), converted to every
// type the plug-in's members take, and to JSON. A refusal is
// bad_variant_cast; a crash or a sanitizer report is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/browser.h"
#include "kit/json.h"
#include "kit/variant.h"

namespace {

host::Browser* browser = nullptr;
host::Page* page = nullptr;

std::wstring wideText(FuzzedDataProvider& in) {
  std::wstring text;
  for (int n = in.ConsumeIntegralInRange(0, 16); n > 0; --n)
    text.push_back(static_cast<wchar_t>(in.ConsumeIntegral<uint32_t>() & (in.ConsumeBool() ? 0xFFFF : 0x7FFFFFFF)));
  return text;
}

FB::variant value(FuzzedDataProvider& in, int depth);

std::string name(FuzzedDataProvider& in) {
  const char* const names[] = {"length", "0", "1", "2", "start", "end", "transitions", "w", "p", "word", "from"};
  if (in.ConsumeBool()) return names[in.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
  return in.ConsumeRandomLengthString(8);
}

FB::variant value(FuzzedDataProvider& in, int depth) {
  const int kind = in.ConsumeIntegralInRange(0, depth < 4 ? 14 : 9);
  switch (kind) {
    case 0: return FB::variant();
    case 1: return FB::FBNull();
    case 2: return in.ConsumeBool();
    case 3: return in.ConsumeIntegral<int64_t>();
    case 4: return in.ConsumeIntegral<uint64_t>();
    case 5: return in.ConsumeFloatingPoint<double>();
    case 6: return in.ConsumeIntegralInRange<int64_t>(-70000, 70000) + 0.0;
    case 7: return in.ConsumeRandomLengthString(24);
    case 8: return wideText(in);
    case 9: return std::to_string(in.ConsumeIntegral<int64_t>()) + (in.ConsumeBool() ? " " : ".5");
    case 10: {
      FB::VariantList list;
      for (int n = in.ConsumeIntegralInRange(0, 5); n > 0; --n) list.push_back(value(in, depth + 1));
      return list;
    }
    case 11: {
      FB::VariantMap map;
      for (int n = in.ConsumeIntegralInRange(0, 5); n > 0; --n) map[name(in)] = value(in, depth + 1);
      return map;
    }
    case 12: {
      FB::VariantList elements;
      for (int n = in.ConsumeIntegralInRange(0, 5); n > 0; --n) elements.push_back(value(in, depth + 1));
      return page->array(elements);
    }
    default: {  // a page object, perhaps one that claims to be an array
      std::vector<std::pair<std::string, FB::variant>> properties;
      for (int n = in.ConsumeIntegralInRange(0, 5); n > 0; --n) properties.emplace_back(name(in), value(in, depth + 1));
      return page->object(properties);
    }
  }
}

template <class T>
void convert(const FB::variant& v) {
  try {
    v.convert_cast<T>();
  } catch (const FB::bad_variant_cast&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!browser) {
    browser = new host::Browser;  // both live as long as the process
    page = new host::Page(*browser);
  }
  FuzzedDataProvider in(data, size);
  const FB::variant v = value(in, 0);
  convert<bool>(v);
  convert<int8_t>(v);
  convert<uint8_t>(v);
  convert<int16_t>(v);
  convert<uint16_t>(v);
  convert<int32_t>(v);
  convert<uint32_t>(v);
  convert<int64_t>(v);
  convert<uint64_t>(v);
  convert<float>(v);
  convert<double>(v);
  convert<std::string>(v);
  convert<std::wstring>(v);
  convert<FB::JSObjectPtr>(v);
  convert<FB::VariantList>(v);
  convert<FB::VariantMap>(v);
  convert<std::vector<FB::JSObjectPtr>>(v);
  convert<std::vector<std::string>>(v);
  convert<std::vector<int32_t>>(v);
  try {
    FB::variantToJsonValue(v);
  } catch (const FB::bad_variant_cast&) {
  }
  host::toPage(v, page->host());
  const std::string text = in.ConsumeRemainingBytesAsString();
  FB::wstring_to_utf8(FB::utf8_to_wstring(text));
  return 0;
}
