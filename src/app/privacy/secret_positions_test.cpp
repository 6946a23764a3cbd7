#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/privacy/secret_positions.hpp"
#include "base/json/reader.hpp"

namespace zarn::app::privacy {
namespace {

// The key the program holds for an AI service.
const std::string k_known_key = "zk-live-9f8e7d6c5b4a3f2e";

struct Row {
    const char* name;
    std::string input;
    std::string expected;
};

// Each secret in a form a redaction once let through: masked where it stands, every other byte kept.
std::vector<Row> secret_rows() {
    return {
        {"a password as a character array", R"(char pass[] = {'S','E','C','R','3','T','\0'};)",
         R"(char pass[] = {<已隐去密钥>};)"},
        {"a character array with spaces and a comma inside", "char wifiPassword[] = { 'a', ',', 'b' };",
         "char wifiPassword[] = {<已隐去密钥>};"},
        {"a PROGMEM password", R"(const char wifi_password[] PROGMEM = "progmem-pw-1";)",
         R"(const char wifi_password[] PROGMEM = "<已隐去密钥>";)"},
        {"a literal handed on through an ordinary name", "const char* that = \"flow-pw-2\";\nWiFi.begin(ssid, that);",
         "const char* that = \"<已隐去密钥>\";\nWiFi.begin(ssid, that);"},
        {"a LoRaWAN application key",
         "static const u1_t PROGMEM APPKEY[16] = { 0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, "
         "0x88, 0x09, 0xCF, 0x4F, 0x3C };",
         "static const u1_t PROGMEM APPKEY[16] = {<已隐去密钥>};"},
        {"the known key with one letter URL-encoded", "GET /v1?k=zk-liv%65-9f8e7d6c5b4a3f2e&x=1",
         "GET /v1?k=<已隐去密钥>&x=1"},
        {"the known key with a letter as a C escape", R"(const char* k = "zk-\x6cive-9f8e7d6c5b4a3f2e";)",
         R"(const char* k = "<已隐去密钥>";)"},
        {"a value printed after its label", "Serial.print(\"pass: \"); Serial.println(\"printed-pw-3\");",
         "Serial.print(\"pass: \"); Serial.println(\"<已隐去密钥>\");"},
        {"a name printed after its label",
         "const char* net = \"printed-pw-4\";\nSerial.print(\"Password: \");\nSerial.println(net);",
         "const char* net = \"<已隐去密钥>\";\nSerial.print(\"Password: \");\nSerial.println(net);"},
        {"a URL-encoded secret's name", "GET /join?pass%77ord=enc-pw-5&x=1", "GET /join?pass%77ord=<已隐去密钥>&x=1"},
        // Forms nobody listed: the same rules reach them.
        {"a character array behind a #define", "#define AP_SECRET {'o','p','e','n','9'}",
         "#define AP_SECRET {<已隐去密钥>}"},
        {"a byte array handed to another credential call",
         "const uint8_t blob[] = {0x41, 0x42, 0x43};\nmqtt.connect(\"id\", \"user\", (const char*)blob);",
         "const uint8_t blob[] = {<已隐去密钥>};\nmqtt.connect(\"id\", \"<已隐去用户名>\", (const char*)blob);"},
        {"a constant handed to an access point", "#define AP_WORD \"softap-pw-6\"\nWiFi.softAP(\"Lab\", AP_WORD);",
         "#define AP_WORD \"<已隐去密钥>\"\nWiFi.softAP(\"Lab\", AP_WORD);"},
    };
}

TEST(SecretPositions, EveryFormOfASecretIsMaskedWhereItStands) {
    const std::vector<std::string> known = {k_known_key};
    for (const Row& row : secret_rows()) {
        SCOPED_TRACE(row.name);
        const auto masked = mask_text(row.input, known);
        ASSERT_TRUE(masked.has_value());
        EXPECT_EQ(*masked, row.expected);
    }
}

// A literal is a secret wherever it goes on to: a credential position or a name that names a secret,
// through whatever joins, copies, holds or decodes it on the way; the other literals beside it stay.
std::vector<Row> flow_rows() {
    return {
        {"joined with + into the credential position",
         "String net = \"Home\";\nWiFi.begin(net.c_str(), (String(\"plus-\") + \"pw-1\").c_str());",
         "String net = \"Home\";\nWiFi.begin(net.c_str(), (String(\"<已隐去密钥>\") + \"<已隐去密钥>\").c_str());"},
        {"joined with + into a name then handed on",
         "String head = \"join-\";\nString word = head + \"pw-2\";\nWiFi.begin(\"Home\", word.c_str());",
         "String head = \"<已隐去密钥>\";\nString word = head + \"<已隐去密钥>\";\nWiFi.begin(\"Home\", word.c_str());"},
        {"grown with +=", "String word;\nword += \"grow-pw-3\";\nWiFi.begin(\"Home\", word.c_str());",
         "String word;\nword += \"<已隐去密钥>\";\nWiFi.begin(\"Home\", word.c_str());"},
        {"+= onto a secret's name", "String wifiPass = \"one-\";\nwifiPass += \"two-pw-4\";",
         "String wifiPass = \"<已隐去密钥>\";\nwifiPass += \"<已隐去密钥>\";"},
        {"strcpy into a buffer", "char buf[32];\nstrcpy(buf, \"copy-pw-5\");\nWiFi.begin(\"Home\", buf);",
         "char buf[32];\nstrcpy(buf, \"<已隐去密钥>\");\nWiFi.begin(\"Home\", buf);"},
        {"strncpy, memcpy and snprintf into buffers",
         "strncpy(a, \"ncpy-pw-6\", 16);\nmemcpy(b, \"mcpy-pw-7\", 9);\nsnprintf(c, sizeof(c), \"%s\", \"fmt-pw-8\");\n"
         "Blynk.begin(a, \"Home\", b);\nWiFi.softAP(\"Lab\", c);",
         "strncpy(a, \"<已隐去密钥>\", 16);\nmemcpy(b, \"<已隐去密钥>\", 9);\nsnprintf(c, sizeof(c), \"%s\", \"<已隐去密钥>\");\n"
         "Blynk.begin(a, \"Home\", b);\nWiFi.softAP(\"Lab\", c);"},
        {"a positional struct initialiser",
         "struct Net { const char* ssid; const char* pass; };\nNet home = {\"Home\", \"struct-pw-9\"};\n"
         "WiFi.begin(home.ssid, home.pass);",
         "struct Net { const char* ssid; const char* pass; };\nNet home = {\"Home\", \"<已隐去密钥>\"};\n"
         "WiFi.begin(home.ssid, home.pass);"},
        {"a struct initialised from names",
         "const char* s = \"Home\";\nconst char* p = \"names-pw-10\";\nstruct Net { const char* ssid; const char* key; };\n"
         "Net n{s, p};\nWiFi.begin(n.ssid, n.key);",
         "const char* s = \"Home\";\nconst char* p = \"<已隐去密钥>\";\nstruct Net { const char* ssid; const char* key; };\n"
         "Net n{s, p};\nWiFi.begin(n.ssid, n.key);"},
        {"an array named passwords", "const char* passwords[] = {\"arr-pw-11\", \"arr-pw-12\"};",
         "const char* passwords[] = {\"<已隐去密钥>\", \"<已隐去密钥>\"};"},
        {"a map initialiser",
         "std::map<String, String> creds = {{\"ssid\", \"Home\"}, {\"password\", \"map-pw-13\"}};\n"
         "WiFi.begin(creds[\"ssid\"].c_str(), creds[\"password\"].c_str());",
         "std::map<String, String> creds = {{\"ssid\", \"Home\"}, {\"password\", \"<已隐去密钥>\"}};\n"
         "WiFi.begin(creds[\"ssid\"].c_str(), creds[\"password\"].c_str());"},
        {"a base64 literal decoded into the credential position",
         "WiFi.begin(\"Home\", base64::decode(\"ZGVjb2RlZC1wdw==\").c_str());",
         "WiFi.begin(\"Home\", base64::decode(\"<已隐去密钥>\").c_str());"},
        {"a decoded literal kept under an ordinary name",
         "String word = decode64(\"ZGVjLXB3LTE0\");\nWiFi.begin(\"Home\", word.c_str());",
         "String word = decode64(\"<已隐去密钥>\");\nWiFi.begin(\"Home\", word.c_str());"},
        {"the known key in hexadecimal", "dump 7a6b2d6c6976652d39663865376436633562346133663265 end",
         "dump <已隐去密钥> end"},
        {"the known key in upper-case hexadecimal", "K=7A6B2D6C6976652D39663865376436633562346133663265",
         "K=<已隐去密钥>"},
        // Routes nobody listed: a String grown by concat(), a chain of strcat() through two buffers, and
        // an array of structs.
        {"grown by concat and copied on",
         "String w;\nw.concat(\"cat-pw-15\");\nchar out[24];\nstrcpy(out, w.c_str());\nstrcat(out, \"-tail\");\n"
         "WiFi.softAP(\"Lab\", out);",
         "String w;\nw.concat(\"<已隐去密钥>\");\nchar out[24];\nstrcpy(out, w.c_str());\nstrcat(out, \"<已隐去密钥>\");\n"
         "WiFi.softAP(\"Lab\", out);"},
        {"an array of structs",
         "struct Ap { const char* name; const char* psk; };\nAp aps[] = {{\"Lab\", \"aps-pw-16\"}, {\"Shop\", \"aps-pw-17\"}};",
         "struct Ap { const char* name; const char* psk; };\nAp aps[] = {{\"Lab\", \"<已隐去密钥>\"}, {\"Shop\", \"<已隐去密钥>\"}};"},
    };
}

TEST(SecretPositions, ALiteralIsMaskedWhereverItFlowsToACredential) {
    const std::vector<std::string> known = {k_known_key};
    for (const Row& row : flow_rows()) {
        SCOPED_TRACE(row.name);
        const auto masked = mask_text(row.input, known);
        ASSERT_TRUE(masked.has_value());
        EXPECT_EQ(*masked, row.expected);
    }
}

// The neighbours of those forms are no secrets and keep every byte.
TEST(SecretPositions, OrdinaryNeighboursKeepTheirText) {
    for (const std::string text : {
             "int pass = 3;",
             "for (int pass = 0; pass < 3; pass++) {}",
             "const char* ssid = \"HomeNet\";\nWiFi.begin(ssid, password);",
             "uint8_t monkey[] = {1, 2, 3};",
             "byte rowPins[ROWS] = {9, 8, 7, 6};",
             "Serial.print(\"Passed: \"); Serial.println(\"all\");",
             "Serial.print(\"pass: \"); Serial.println(pass_count);",
             "const char* that = \"kept-text\"; Serial.println(that);",
             "esp_mqtt_client_config_t cfg = {.uri = \"mqtt://broker\"};",
             "GET /search?q=caf%C3%A9&page=2",
             // Literals that flow only to ordinary places.
             "char line[32];\nstrcpy(line, \"Connecting\");\nstrcat(line, \"...\");\nSerial.println(line);",
             "String msg = \"Hello \" + String(count);\nmsg += \"!\";\nlcd.print(msg);",
             "struct Net { const char* ssid; const char* pass; };\nNet home = {\"Home\", pass_from_eeprom()};",
             "std::map<String, int> counts = {{\"passes\", 3}, {\"fails\", 1}};",
             "const char* who = \"Home\";\nWiFi.begin(who, password);",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mask_text(text, {}).value_or("<failed>"), text);
    }
}

// A literal is followed through the sketch as the compiler reads it: into a function's parameters from
// every call, out of a function by its `return`, through a macro's parameters, past a qualifier, into the
// members and indexed reads an aggregate fills, and where the flow cannot be read to its end, every
// literal that might reach the credential. Each row's first text is masked as its second; ordinary
// neighbours keep every byte.
std::vector<Row> compiled_rows() {
    const std::string m = "<已隐去密钥>";
    return {
        // The forms the issue names.
        {"a literal handed to the sketch's own Wi-Fi helper",
         "void wifiUp(const char* s, const char* k) { WiFi.begin(s, k); }\nvoid setup() { wifiUp(\"HomeNet\", \"TWOARGPASS4\"); }",
         "void wifiUp(const char* s, const char* k) { WiFi.begin(s, k); }\nvoid setup() { wifiUp(\"HomeNet\", \"" + m + "\"); }"},
        {"a helper given only the password",
         "void connect(const char* p) { WiFi.begin(\"HomeNet\", p); }\nvoid setup() { connect(\"PARAMPASS1\"); }",
         "void connect(const char* p) { WiFi.begin(\"HomeNet\", p); }\nvoid setup() { connect(\"" + m + "\"); }"},
        {"a buffer formatted then handed to the helper",
         "void connect(const char* p) { WiFi.begin(\"HomeNet\", p); }\nchar buf[16];\nvoid setup() { sprintf(buf, \"%s\", \"FMTPASS3\"); connect(buf); }",
         "void connect(const char* p) { WiFi.begin(\"HomeNet\", p); }\nchar buf[16];\nvoid setup() { sprintf(buf, \"%s\", \"" + m + "\"); connect(buf); }"},
        {"a value a function returns",
         "const char* secretOf() { return \"RETPASS2\"; }\nvoid setup() { WiFi.begin(\"HomeNet\", secretOf()); }",
         "const char* secretOf() { return \"" + m + "\"; }\nvoid setup() { WiFi.begin(\"HomeNet\", secretOf()); }"},
        {"returns joined across two functions",
         "String head() { return \"RET-\"; }\nString whole() { return head() + \"JOINED5\"; }\nvoid setup() { WiFi.begin(\"Home\", whole().c_str()); }",
         "String head() { return \"" + m + "\"; }\nString whole() { return head() + \"" + m + "\"; }\nvoid setup() { WiFi.begin(\"Home\", whole().c_str()); }"},
        {"a macro with parameters",
         "#define CONNECT(s, p) WiFi.begin(s, p)\nvoid setup() { CONNECT(\"Home\", \"MACROPASS6\"); }",
         "#define CONNECT(s, p) WiFi.begin(s, p)\nvoid setup() { CONNECT(\"Home\", \"" + m + "\"); }"},
        {"a name qualified by its namespace",
         "namespace net { constexpr const char* k = \"NSPASS7\"; }\nvoid setup() { WiFi.begin(\"Home\", net::k); }",
         "namespace net { constexpr const char* k = \"" + m + "\"; }\nvoid setup() { WiFi.begin(\"Home\", net::k); }"},
        {"a struct array's element read by index, inside a JSON text",
         R"({"code":"struct Cfg { const char* s; const char* k; };\nCfg cfgs[] = { {\"NetA\", \"ARRPASS8\"} };\nWiFi.begin(cfgs[0].s, cfgs[0].k);"})",
         R"({"code":"struct Cfg { const char* s; const char* k; };\nCfg cfgs[] = { {\"NetA\", \")" + m + R"(\"} };\nWiFi.begin(cfgs[0].s, cfgs[0].k);"})"},
        {"a sketch's files in the strings of a JSON text, read together",
         R"({"files":[{"name":"net.h","code":"const char* netWord = \"FILEWORD9\";\nvoid up(const char* k) { WiFi.begin(\"Home\", k); }"},)"
         R"({"name":"main.ino","code":"void setup() { up(\"FILECALL9\"); WiFi.begin(\"Home\", netWord); }"}]})",
         R"({"files":[{"name":"net.h","code":"const char* netWord = \")" + m + R"(\";\nvoid up(const char* k) { WiFi.begin(\"Home\", k); }"},)"
         R"({"name":"main.ino","code":"void setup() { up(\")" + m + R"(\"); WiFi.begin(\"Home\", netWord); }"}]})"},
        {"a call after an apostrophe of prose", "It doesn't connect: WiFi.begin(\"Home\", \"APOSTROPHE33\");",
         "It doesn't connect: WiFi.begin(\"Home\", \"" + m + "\");"},
        {"a call after a quote of prose", "log: \"wifiMulti.addAP(\"Office\", \"QUOTE34\"); ok?",
         "log: \"wifiMulti.addAP(\"Office\", \"" + m + "\"); ok?"},
        {"a password written in words", "the wifi password is hunter2.", "the wifi password is " + m + "."},
        {"a password written in Chinese words", "wifi密码是hunter22，请连接", "wifi密码是" + m + "，请连接"},
        // Forms of the same rule nobody listed.
        {"a reference parameter the helper writes",
         "void fill(String& out) { out = \"REFPASS9\"; }\nvoid setup() { String w; fill(w); WiFi.begin(\"Home\", w.c_str()); }",
         "void fill(String& out) { out = \"" + m + "\"; }\nvoid setup() { String w; fill(w); WiFi.begin(\"Home\", w.c_str()); }"},
        {"a struct passed by value to a helper",
         "struct Net { const char* ssid; const char* word; };\nvoid up(Net n) { WiFi.begin(n.ssid, n.word); }\n"
         "Net home = {\"Home\", \"BYVALUE10\"};\nvoid setup() { up(home); }",
         "struct Net { const char* ssid; const char* word; };\nvoid up(Net n) { WiFi.begin(n.ssid, n.word); }\n"
         "Net home = {\"Home\", \"" + m + "\"};\nvoid setup() { up(home); }"},
        {"a template helper and its overload",
         "template <typename T> void up(T s, T k) { WiFi.begin(s, k); }\nvoid up(int tries) {}\nvoid setup() { up(\"Home\", \"TEMPLATE11\"); up(3); }",
         "template <typename T> void up(T s, T k) { WiFi.begin(s, k); }\nvoid up(int tries) {}\nvoid setup() { up(\"Home\", \"" + m + "\"); up(3); }"},
        {"a helper called through a function pointer",
         "void wifiUp(const char* s, const char* k) { WiFi.begin(s, k); }\nvoid (*join)(const char*, const char*) = wifiUp;\n"
         "void setup() { join(\"Home\", \"POINTER12\"); }",
         "void wifiUp(const char* s, const char* k) { WiFi.begin(s, k); }\nvoid (*join)(const char*, const char*) = wifiUp;\n"
         "void setup() { join(\"Home\", \"" + m + "\"); }"},
        {"a member function given the password, then read",
         "class Creds { String w; public: void keep(const char* v) { w = v; } const char* word() { return w.c_str(); } };\n"
         "Creds creds;\nvoid setup() { creds.keep(\"MEMBER13\"); WiFi.begin(\"Home\", creds.word()); }",
         "class Creds { String w; public: void keep(const char* v) { w = v; } const char* word() { return w.c_str(); } };\n"
         "Creds creds;\nvoid setup() { creds.keep(\"" + m + "\"); WiFi.begin(\"Home\", creds.word()); }"},
        {"a static local returned",
         "const char* stored() { static char word[] = \"STATIC14\"; return word; }\nvoid setup() { WiFi.begin(\"Home\", stored()); }",
         "const char* stored() { static char word[] = \"" + m + "\"; return word; }\nvoid setup() { WiFi.begin(\"Home\", stored()); }"},
        {"a chained macro",
         "#define WORD_OF(x) x\n#define UP(a, b) WiFi.begin(a, WORD_OF(b))\nvoid setup() { UP(\"Home\", \"CHAINED15\"); }",
         "#define WORD_OF(x) x\n#define UP(a, b) WiFi.begin(a, WORD_OF(b))\nvoid setup() { UP(\"Home\", \"" + m + "\"); }"},
        {"nested namespaces",
         "namespace cfg { namespace wifi { const char* const word = \"NESTED16\"; } }\nvoid setup() { WiFi.begin(\"Home\", cfg::wifi::word); }",
         "namespace cfg { namespace wifi { const char* const word = \"" + m + "\"; } }\nvoid setup() { WiFi.begin(\"Home\", cfg::wifi::word); }"},
        {"a designated initialiser read by member through a reference",
         "struct Ap { const char* name; const char* word; };\nAp ap{.name = \"Lab\", .word = \"DESIGNATED17\"};\n"
         "void up(const Ap& a) { WiFi.softAP(a.name, a.word); }\nvoid setup() { up(ap); }",
         "struct Ap { const char* name; const char* word; };\nAp ap{.name = \"Lab\", .word = \"" + m + "\"};\n"
         "void up(const Ap& a) { WiFi.softAP(a.name, a.word); }\nvoid setup() { up(ap); }"},
        {"a lambda given the password",
         "void setup() { auto up = [](const char* w) { WiFi.begin(\"Home\", w); }; up(\"LAMBDA18\"); }",
         "void setup() { auto up = [](const char* w) { WiFi.begin(\"Home\", w); }; up(\"" + m + "\"); }"},
        {"a parameter named for a secret", "void keep(const char* wifiPass) {}\nvoid setup() { keep(\"NAMED19\"); }",
         "void keep(const char* wifiPass) {}\nvoid setup() { keep(\"" + m + "\"); }"},
        {"a value from a call the sketch does not define: the helper's callers",
         "void up(const char* s, const char* seed) { WiFi.begin(s, unseal()); }\nvoid setup() { up(\"Home\", \"SEED20\"); }",
         "void up(const char* s, const char* seed) { WiFi.begin(s, unseal()); }\nvoid setup() { up(\"" + m + "\", \"" + m + "\"); }"},
        {"a buffer filled by a call the sketch does not define",
         "void setup() { char w[33]; const char* seed = \"SEED21\"; unseal(w, seed); WiFi.begin(\"Home\", w); }",
         "void setup() { char w[33]; const char* seed = \"" + m + "\"; unseal(w, seed); WiFi.begin(\"Home\", w); }"},
        {"a struct a library call fills",
         "struct Creds { char ssid[32]; char word[64]; };\nvoid setup() { Creds c; const char* fallback = \"FALLBACK32\"; "
         "EEPROM.get(0, c); WiFi.begin(c.ssid, c.word); }",
         "struct Creds { char ssid[32]; char word[64]; };\nvoid setup() { Creds c; const char* fallback = \"" + m + "\"; "
         "EEPROM.get(0, c); WiFi.begin(c.ssid, c.word); }"},
        {"an object constructed with the password",
         "class Creds { public: const char* ssid; const char* word;\n  Creds(const char* s, const char* w) : ssid(s), word(w) {} };\n"
         "Creds creds(\"Home\", \"CTOR22\");\nvoid setup() { WiFi.begin(creds.ssid, creds.word); }",
         "class Creds { public: const char* ssid; const char* word;\n  Creds(const char* s, const char* w) : ssid(s), word(w) {} };\n"
         "Creds creds(\"Home\", \"" + m + "\");\nvoid setup() { WiFi.begin(creds.ssid, creds.word); }"},
        {"a struct handed on by its address",
         "struct Net { const char* ssid; const char* word; };\nNet home = {\"Home\", \"ADDRESS23\"};\n"
         "void up(const Net* n) { WiFi.begin(n->ssid, n->word); }\nvoid setup() { up(&home); }",
         "struct Net { const char* ssid; const char* word; };\nNet home = {\"Home\", \"" + m + "\"};\n"
         "void up(const Net* n) { WiFi.begin(n->ssid, n->word); }\nvoid setup() { up(&home); }"},
        {"a reference variable written",
         "String word;\nvoid setup() { String& w = word; w = \"REFVAR24\"; WiFi.begin(\"Home\", word.c_str()); }",
         "String word;\nvoid setup() { String& w = word; w = \"" + m + "\"; WiFi.begin(\"Home\", word.c_str()); }"},
        {"a value kept by a library object and read back",
         "void setup() { prefs.putString(\"wk\", \"STORED25\"); WiFi.begin(\"Home\", prefs.getString(\"wk\").c_str()); }",
         "void setup() { prefs.putString(\"" + m + "\", \"" + m + "\"); WiFi.begin(\"Home\", prefs.getString(\"" + m + "\").c_str()); }"},
        {"a lambda with a trailing return type",
         "auto pick = []() -> const char* { return \"LAMBDARET26\"; };\nvoid setup() { WiFi.begin(\"Home\", pick()); }",
         "auto pick = []() -> const char* { return \"" + m + "\"; };\nvoid setup() { WiFi.begin(\"Home\", pick()); }"},
        {"a macro that stands for the arguments", "#define CREDS \"Home\", \"MACROLIST27\"\nvoid setup() { WiFi.begin(CREDS); }",
         "#define CREDS \"Home\", \"" + m + "\"\nvoid setup() { WiFi.begin(CREDS); }"},
        {"a template's member",
         "template <class T> struct Holder { T v; };\nHolder<const char*> h{\"TEMPLATE28\"};\nvoid setup() { WiFi.begin(\"Home\", h.v); }",
         "template <class T> struct Holder { T v; };\nHolder<const char*> h{\"" + m + "\"};\nvoid setup() { WiFi.begin(\"Home\", h.v); }"},
        {"a password for a network written in words", "The password for HomeNet is hunter29", "The password for HomeNet is " + m},
        {"a ternary's branches, not its condition",
         "const char* mode = \"guest\";\nvoid setup() { WiFi.begin(\"Home\", strcmp(mode, \"guest\") == 0 ? \"TERN30\" : \"TERN31\"); }",
         "const char* mode = \"guest\";\nvoid setup() { WiFi.begin(\"Home\", strcmp(mode, \"guest\") == 0 ? \"" + m + "\" : \"" + m + "\"); }"},
    };
}

TEST(SecretPositions, ALiteralIsFollowedAsTheCompilerReadsTheSketch) {
    for (const Row& row : compiled_rows()) {
        SCOPED_TRACE(row.name);
        const auto masked = mask_text(row.input, {});
        ASSERT_TRUE(masked.has_value()) << masked.error().message;
        EXPECT_EQ(*masked, row.expected);
    }
    // Their ordinary neighbours keep every byte.
    for (const std::string text : {
             "void show(const char* s) { Serial.println(s); }\nvoid setup() { show(\"Booting\"); }",
             "const char* greeting() { return \"Hello\"; }\nvoid setup() { lcd.print(greeting()); }",
             "#define SHOW(x) Serial.println(x)\nvoid setup() { SHOW(\"ready\"); }",
             "namespace ui { const char* title = \"Lab\"; }\nvoid setup() { lcd.print(ui::title); }",
             "void wifiUp(const char* s, const char* k) { WiFi.begin(s, k); }\nvoid show(const char* k) { Serial.println(k); }\n"
             "void setup() { show(\"kept-k\"); }",
             "void setup() { Serial.println(\"Booting\"); lcd.print(\"Hello\"); WiFi.begin(ssid, password); }",
             "class Led { public: int pin; Led(int p) : pin(p) {} };\nLed led(13);\nvoid setup() { lcd.print(\"Ready\"); }",
             "the password is wrong, try again",
             "密码是否正确？",
             "Serial.println(\"the \\\"word\\\" was heard\");",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mask_text(text, {}).value_or("<failed>"), text);
    }
}

// A text too tangled to follow within the work its size allows is refused, never passed on unread nor
// followed until the stack gives out: a chain of assignments longer than any sketch holds.
TEST(SecretPositions, AChainLongerThanAnySketchIsRefused) {
    std::string chain = "const char* link0 = \"chain-start\";\n";
    for (int at = 1; at < 20000; ++at) {
        chain += "const char* link" + std::to_string(at) + " = link" + std::to_string(at - 1) + ";\n";
    }
    // Nothing follows it: it is read as any text.
    EXPECT_EQ(mask_text(chain, {}).value_or(""), chain);
    chain += "WiFi.begin(\"Home\", link19999);\n";
    EXPECT_FALSE(mask_text(chain, {}).has_value());
}

ValueMask secrets_only() {
    return [](std::string_view value, std::string_view) { return mask_secrets(value); };
}

// A JSON document stays JSON: its values are masked, not its written text.
TEST(SecretPositions, AJsonDocumentIsMaskedByItsValuesAndStaysJson) {
    const std::vector<Row> rows = {
        {"a count named pass", R"({"pass": 3, "tokens": 12, "ok": true})", R"({"pass": 3, "tokens": 12, "ok": true})"},
        {"a password member", R"({"password": "doc-pw-6", "n": 1})", R"({"password": "<已隐去密钥>", "n": 1})"},
        {"an id that looks like an assignment and a path", R"({"blocks": [{"id": "E=/a b/c", "pass": 1}]})",
         R"({"blocks": [{"id": "E=/a b/c", "pass": 1}]})"},
        {"a sketch in a string",
         R"({"code": "const char* p = \"x\";\nWiFi.begin(\"net\", \"json-pw-7\");", "size": 2})",
         R"({"code": "const char* p = \"x\";\nWiFi.begin(\"net\", \"<已隐去密钥>\");", "size": 2})"},
        {"a list under a secret's name", R"({"apiKeys": ["k-one-111", "k-two-222"]})",
         R"({"apiKeys": ["<已隐去密钥>", "<已隐去密钥>"]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto masked = mask_document(row.input, secrets_only());
        ASSERT_TRUE(masked.has_value());
        EXPECT_EQ(*masked, row.expected);
        EXPECT_TRUE(json::parse(*masked).has_value()) << *masked;
    }
    // A workspace of 200 blocks one after another nests far deeper than a record ever does.
    std::string deep = R"({"pass": 3, "block": )";
    std::string masked_deep = deep;
    for (int level = 0; level < 200; ++level) {
        deep += R"({"id": "pw=E1/a b", "next": )";
    }
    masked_deep = deep;
    deep += R"({"password": "deep-pw-9"})";
    masked_deep += R"({"password": "<已隐去密钥>"})";
    for (int level = 0; level <= 200; ++level) {
        deep += "}";
        masked_deep += "}";
    }
    EXPECT_EQ(mask_document(deep, secrets_only()).value_or(""), masked_deep);
    // A text that is no document is masked as text.
    EXPECT_EQ(mask_document("password=plain-pw-8", secrets_only()).value_or(""), "password=<已隐去密钥>");
}

}  // namespace
}  // namespace zarn::app::privacy
