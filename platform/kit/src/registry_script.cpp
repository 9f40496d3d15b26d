// The registry-script runner: substitution, then parsing into a tree of
// keys, then registering or unregistering that tree.
#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "kit/registry.h"

namespace FB {

namespace {

// ForceRemove clears a key before installing and drops its whole subtree on uninstall. NoRemove
// keeps the key itself on uninstall, though its children and listed values are still processed.
enum class Flag { None, NoRemove, ForceRemove };

// One key as the script writes it, with its children nested in script order. hasDefault tells an
// empty default value from none at all.
struct ScriptKey {
  std::string name;
  Flag flag = Flag::None;
  bool hasDefault = false;
  RegistryValue defaultValue;
  std::vector<std::pair<std::string, RegistryValue>> values;
  std::vector<ScriptKey> children;
};

struct ScriptRoot {
  std::string root;
  std::vector<ScriptKey> keys;
};

// Replaces %NAME% from the table and turns %% into a single %. With NAME set to a.so, "%NAME%
// 50%%" becomes "a.so 50%". Inserted text is not scanned again for %.
std::string substitute(const std::string& script, const std::map<std::string, std::string>& table) {
  std::string out;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '%') {
      out.push_back(script[i]);
      continue;
    }
    const size_t close = script.find('%', i + 1);
    if (close == std::string::npos) throw registry_error("Unclosed % in registry script");
    const std::string name = script.substr(i + 1, close - i - 1);
    if (name.empty()) {
      out.push_back('%');
    } else {
      auto it = table.find(name);
      if (it == table.end()) throw registry_error("Unknown substitution %" + name + "%");
      out += it->second;
    }
    i = close;
  }
  return out;
}

// The quoted mark keeps a literal '{' apart from the symbol {.
struct Token {
  std::string text;
  bool quoted;
};

// Splits at white space, so symbols need space around them: key{ is one token. A quote opens a
// quoted token just at a token's start; inside it white space is kept, and '' alone gives an empty
// token.
std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    } else if (s[i] == '\'') {
      std::string text;
      ++i;
      for (;;) {
        if (i >= s.size()) throw registry_error("Unclosed quote in registry script");
        if (s[i] == '\'') {
          // A doubled quote stands for one quote: 'it''s' gives it's.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text.push_back(s[i++]);
      }
      out.push_back({text, true});
    } else {
      const size_t b = i;
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({s.substr(b, i - b), false});
    }
  }
  return out;
}

// A recursive descent parser: parse() reads the roots, key() calls itself for nested keys, and
// m_pos moves forward through the tokens. isSymbol() throws at the end of the tokens, which stops
// the loops that wait for a closing brace; isWord() returns false there.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

  std::vector<ScriptRoot> parse() {
    std::vector<ScriptRoot> roots;
    while (m_pos < m_tokens.size()) {
      ScriptRoot root;
      root.root = rootName(next().text);
      expect("{");
      while (!isSymbol("}")) root.keys.push_back(key());
      ++m_pos;
      roots.push_back(std::move(root));
    }
    return roots;
  }

 private:
  // Accepts short and long names in either case and returns the long one, which runRegistryScript
  // compares against.
  static std::string rootName(const std::string& t) {
    auto is = [&](const char* a) { return strcasecmp(t.c_str(), a) == 0; };
    if (is("HKCR") || is("HKEY_CLASSES_ROOT")) return "HKEY_CLASSES_ROOT";
    if (is("HKCU") || is("HKEY_CURRENT_USER")) return "HKEY_CURRENT_USER";
    if (is("HKLM") || is("HKEY_LOCAL_MACHINE")) return "HKEY_LOCAL_MACHINE";
    throw registry_error("Unknown registry root " + t);
  }

  const Token& next() {
    if (m_pos >= m_tokens.size()) throw registry_error("Registry script ends too early");
    return m_tokens[m_pos++];
  }
  bool isSymbol(const char* s) {
    if (m_pos >= m_tokens.size()) throw registry_error("Registry script ends too early");
    return !m_tokens[m_pos].quoted && m_tokens[m_pos].text == s;
  }
  bool isWord(const char* s) {
    return m_pos < m_tokens.size() && !m_tokens[m_pos].quoted &&
           strcasecmp(m_tokens[m_pos].text.c_str(), s) == 0;
  }
  void expect(const char* s) {
    if (!isSymbol(s)) throw registry_error(std::string("Expected ") + s + " in registry script");
    ++m_pos;
  }
  // Refuses bare symbols, so a missing name is reported here instead of a brace becoming a key;
  // quoted, the same text is a valid name.
  std::string name() {
    const Token& t = next();
    if (!t.quoted && (t.text == "{" || t.text == "}" || t.text == "="))
      throw registry_error("Expected a name in registry script, found " + t.text);
    return t.text;
  }

  RegistryValue value() {
    const Token& type = next();
    const std::string data = next().text;
    RegistryValue v;
    if (!type.quoted && strcasecmp(type.text.c_str(), "s") == 0) {
      v.text = data;
    } else if (!type.quoted && strcasecmp(type.text.c_str(), "d") == 0) {
      v.type = RegistryValue::DWord;
      // Empty data skips the parsing and leaves the number as RegistryValue starts it.
      if (!data.empty()) {
        char* end = nullptr;
        // Base 0 reads 0x10 as 16, 010 as 8 and 10 as ten. strtoull accepts a leading minus and
        // wraps the result, so the sign is tested as well as the range.
        const unsigned long long n = std::strtoull(data.c_str(), &end, 0);
        if (*end != '\0' || n > 0xFFFFFFFFull || data[0] == '-')
          throw registry_error("Not a DWORD in registry script: " + data);
        v.number = static_cast<uint32_t>(n);
      }
    } else {
      throw registry_error("Unsupported value type " + type.text + " in registry script");
    }
    return v;
  }

  // Reads an optional flag, a name, an optional default value and an optional body in braces.
  // Flags are matched unquoted, so a key named NoRemove has to be quoted.
  ScriptKey key() {
    ScriptKey k;
    if (isWord("NoRemove")) {
      k.flag = Flag::NoRemove;
      ++m_pos;
    } else if (isWord("ForceRemove")) {
      k.flag = Flag::ForceRemove;
      ++m_pos;
    }
    k.name = name();
    // The bounds test comes first because isSymbol() throws at the end of the tokens. A key may
    // end there; parse() or the enclosing key() then reports the missing brace.
    if (m_pos < m_tokens.size() && isSymbol("=")) {
      ++m_pos;
      k.hasDefault = true;
      k.defaultValue = value();
    }
    if (m_pos < m_tokens.size() && isSymbol("{")) {
      ++m_pos;
      while (!isSymbol("}")) {
        // A bare val starts a named value; a subkey with that name has to be quoted.
        if (isWord("val")) {
          ++m_pos;
          std::string valueName = name();
          expect("=");
          k.values.emplace_back(valueName, value());
        } else {
          k.children.push_back(key());
        }
      }
      ++m_pos;
    }
    return k;
  }

  std::vector<Token> m_tokens;
  size_t m_pos = 0;
};

void install(RegistryKey& parent, const ScriptKey& k) {
  if (k.flag == Flag::ForceRemove) parent.subkeys.erase(k.name);
  // Creates the key if it is missing and otherwise keeps what it holds, so values merge into an
  // existing key unless ForceRemove erased it just before.
  RegistryKey& key = parent.subkeys[k.name];
  // The default value is stored under the empty name.
  if (k.hasDefault) key.values[""] = k.defaultValue;
  for (const auto& v : k.values) key.values[v.first] = v.second;
  for (const ScriptKey& child : k.children) install(key, child);
}

void uninstall(RegistryKey& parent, const ScriptKey& k) {
  auto it = parent.subkeys.find(k.name);
  if (it == parent.subkeys.end()) return;
  if (k.flag == Flag::ForceRemove) {
    parent.subkeys.erase(it);
    return;
  }
  RegistryKey& key = it->second;
  // Children go first, so the test for remaining subkeys sees what they left behind.
  for (const ScriptKey& child : k.children) uninstall(key, child);
  // An unflagged key goes, with all its values, once no subkey is left. If A holds B and C and the
  // script lists just B, then B can go but C keeps A in place, and A loses just the named values
  // listed for it.
  if (k.flag == Flag::None && key.subkeys.empty()) {
    parent.subkeys.erase(it);
    return;
  }
  for (const auto& v : k.values) key.values.erase(v.first);
}

}  // namespace

void runRegistryScript(const std::string& script, const std::map<std::string, std::string>& substitutions,
                       bool doInstall, bool perUser, Registry& registry) {
  const std::vector<ScriptRoot> roots = Parser(tokenize(substitute(script, substitutions))).parse();
  // Changes are made to a copy, after the whole script has been parsed, so an exception on the way
  // leaves the caller's registry as it was.
  Registry result = registry;
  for (const ScriptRoot& root : roots) {
    // Per user, the machine-wide roots move below HKEY_CURRENT_USER.
    std::vector<std::string> path{root.root};
    if (perUser && root.root == "HKEY_CLASSES_ROOT") path = {"HKEY_CURRENT_USER", "Software", "Classes"};
    // The keys below the root keep their path: HKLM Software\X lands in
    // HKEY_CURRENT_USER\Software\X.
    if (perUser && root.root == "HKEY_LOCAL_MACHINE") path = {"HKEY_CURRENT_USER"};
    RegistryKey* base = &result;
    if (doInstall) {
      // Installing creates missing keys along the path, whereas uninstalling just looks them up
      // and skips the root if one is absent.
      for (const std::string& part : path) base = &base->subkeys[part];
      for (const ScriptKey& k : root.keys) install(*base, k);
    } else {
      for (const std::string& part : path) base = base ? base->find(part) : nullptr;
      if (base)
        for (const ScriptKey& k : root.keys) uninstall(*base, k);
    }
  }
  registry = std::move(result);
}

}  // namespace FB
