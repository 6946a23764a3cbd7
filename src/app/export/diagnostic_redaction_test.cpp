#include <gtest/gtest.h>

#include "app/export/diagnostic_redaction.hpp"
#include "app/export/redaction_test_forms.hpp"
#include "base/text/base64.hpp"

namespace zarn::app::exports {
namespace {

using records::DiagnosticPrivacyOptions;
using redaction_test::k_ai_key;
using redaction_test::secret_forms;
using redaction_test::SecretForm;
using redaction_test::UserName;

TEST(DiagnosticRedaction, MasksEachRuleAsTheOptionsSay) {
    const UserName user("alice");
    const DiagnosticPrivacyOptions all{};
    const DiagnosticPrivacyOptions none{false, false, false, false};
    const DiagnosticPrivacyOptions name_only{false, true, false, false};
    struct Case {
        std::string input;
        DiagnosticPrivacyOptions privacy;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a 00:1A:2B:3C:4D:5E b", none, "a [MAC已隐藏] b"},
        {"x00-1a-2b-3c-4d-5e,", none, "x[MAC已隐藏],"},
        {"(001a.2b3c.4d5e)", none, "([MAC已隐藏])"},
        {"00:1a-2b:3c-4d:5e", none, "[MAC已隐藏]"},
        {"00:1a:2b:3c:4d:5e:6f", none, "[MAC已隐藏]:6f"},
        {"aa:bb:cc:dd:ee:ff,11:22:33:44:55:66", none, "[MAC已隐藏],[MAC已隐藏]"},
        {"a00:1a:2b:3c:4d:5e", none, "a00:1a:2b:3c:4d:5e"},
        {"base_mac=001a2b3c4d5e", none, "base_mac=[MAC已隐藏]"},
        {R"({"mac address": "001a2b3c4d5e"})", none, R"({"mac address": "[MAC已隐藏]"})"},
        {"id 001a2b3c4d5e", none, "id 001a2b3c4d5e"},
        {R"(WiFi.begin('home', "pw");)", all, R"(WiFi.begin("<已隐去SSID>", "<已隐去密码>");)"},
        {"WiFi.begin(ssid, pass);", all, "WiFi.begin(ssid, pass);"},
        {"  wifi_password = hunter2\r\nnext", all, "  wifi_password = <已隐去Wi-Fi信息>\nnext"},
        {R"(const char* WIFI_SSID = "net";)", all, R"(const char* WIFI_SSID = "<已隐去Wi-Fi信息>";)"},
        {R"(C:\Users\alice\sketch.ino)", name_only, R"(C:\Users\<用户名>\sketch.ino)"},
        {"/srv/alice/alice/x", name_only, "/srv/<用户名>/<用户名>/x"},
        {"alice.txt /home/alicexyz", name_only, "alice.txt /home/alicexyz"},
        {"at /home/alice/log.txt now", all, "at <本机路径> now"},
        {"at /root/zarn/x.ino and /rootless", all, "at <本机路径> and /rootless"},
        {R"(open "C:\Users\bob\a b")", DiagnosticPrivacyOptions{false, false, true, false},
         R"(open "<本机路径> b")"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(redact_bundle_text(row.input, row.privacy), row.expected);
    }
    EXPECT_EQ(redact_bundle_source_path("/home/alice/a.log", all), std::nullopt);
    EXPECT_EQ(redact_bundle_source_path("/home/alice/a.log", name_only), "/home/<用户名>/a.log");
}

// Keys and tokens go whatever the options say; each row also holds a look-alike that stays.
TEST(DiagnosticRedaction, KeysTokensAndLocalPathsInTheirCommonForms) {
    const DiagnosticPrivacyOptions all{};
    const DiagnosticPrivacyOptions none{false, false, false, false};
    struct Case {
        std::string input;
        DiagnosticPrivacyOptions privacy;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"POST /v1 apiKey=sk-abc123XYZ ok", none, "POST /v1 apiKey=<已隐去密钥> ok"},
        {"OPENAI_API_KEY=sk-proj-123456\nGITHUB_TOKEN: ghp_x1y2z3\nAPP_SECRET='q9'", none,
         "OPENAI_API_KEY=<已隐去密钥>\nGITHUB_TOKEN: <已隐去密钥>\nAPP_SECRET='<已隐去密钥>'"},
        {"Authorization: Bearer sk-abcdef123456\nauthorization=Basic dXNlcjpwdw==", none,
         "Authorization: Bearer <已隐去密钥>\nauthorization=Basic <已隐去密钥>"},
        {"curl -H 'bearer abcdefgh12345678'", none, "curl -H 'bearer <已隐去密钥>'"},
        {R"({"client_secret": "s3cr3t-v", "maxTokens": 4096, "keyboard": "us"})", none,
         R"({"client_secret": "<已隐去密钥>", "maxTokens": 4096, "keyboard": "us"})"},
        {"#define BLYNK_AUTH_TOKEN \"AbCdEf123\"\n  #define MQTT_PASS 'pw'\n#define KEYPAD_ROWS 4\n", none,
         "#define BLYNK_AUTH_TOKEN \"<已隐去密钥>\"\n  #define MQTT_PASS '<已隐去密钥>'\n#define KEYPAD_ROWS 4\n"},
        {R"(mqtt.connect("dev", "user", "MQTTPASS55"); client.connect("example.com", 80);)", none,
         R"(mqtt.connect("dev", "<已隐去用户名>", "<已隐去密钥>"); client.connect("example.com", 80);)"},
        {R"(mqtt.connect(id, user, pass); mqttClient.setUsernamePassword("u", "p");)", none,
         R"(mqtt.connect(id, user, pass); mqttClient.setUsernamePassword("<已隐去用户名>", "<已隐去密钥>");)"},
        {R"(Blynk.begin("tok123", ssid, pass); Blynk.begin(auth, ssid, pass);)", none,
         R"(Blynk.begin("<已隐去密钥>", ssid, pass); Blynk.begin(auth, ssid, pass);)"},
        // Literals given to a name with a secret's word in it, in any case and position, as the Wi-Fi,
        // MQTT and JSON examples write them; names that only start like one keep their values.
        {"char ssid[] = \"HomeNet\"; char pass[] = \"PASSWDCHAR88\";", all,
         "char ssid[] = \"<已隐去Wi-Fi信息>\"; char pass[] = \"<已隐去密钥>\";"},
        {"char password[] = \"pw1\";\nconst char* mqtt_pass = \"mq2\";\nString pwd = \"pd3\";", none,
         "char password[] = \"<已隐去密钥>\";\nconst char* mqtt_pass = \"<已隐去密钥>\";\nString pwd = \"<已隐去密钥>\";"},
        {R"({"user":"bob","password":"JSONPW44","wifiPassword": "w5", "keyboard":"us", "passive":"yes"})", none,
         R"({"user":"bob","password":"<已隐去密钥>","wifiPassword": "<已隐去密钥>", "keyboard":"us", "passive":"yes"})"},
        {R"(doc["token"] = "t6"; const char* KEYPAD_MAP = "123A"; if (pass == "x") {})", none,
         R"(doc["token"] = "<已隐去密钥>"; const char* KEYPAD_MAP = "123A"; if (pass == "x") {})"},
        // Key blocks, bot addresses and tokens known by their shape.
        {"const char* k = R\"(-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA7\n-----END RSA PRIVATE KEY-----)\";", none,
         "const char* k = R\"(-----BEGIN RSA PRIVATE KEY-----<已隐去密钥>-----END RSA PRIVATE KEY-----)\";"},
        {"-----BEGIN PRIVATE KEY-----\nMIIEv and no end", none, "-----BEGIN PRIVATE KEY-----<已隐去密钥>"},
        {"GET https://api.telegram.org/bot123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw/sendMessage", none,
         "GET https://api.telegram.org/bot123456789:<已隐去密钥>/sendMessage"},
        {"push with ghp_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789 now", none, "push with <已隐去密钥> now"},
        // Paths of this system anywhere, but neither web addresses, archive names nor arithmetic.
        // A sketch as a project file holds it, inside a JSON string: the escapes stay.
        {R"({"code":"#define BLYNK_AUTH_TOKEN \"tok\"\nmqtt.connect(\"d\", \"u\", \"pw55\");"})", none,
         R"({"code":"#define BLYNK_AUTH_TOKEN \"<已隐去密钥>\"\nmqtt.connect(\"d\", \"<已隐去用户名>\", \"<已隐去密钥>\");"})"},
        // Paths of this system anywhere, but neither archive names nor arithmetic nor comments.
        {R"({"path": "/tmp/zarn/projects/Blink.zarn"} -I/opt/pkgs/avr/include)", all,
         R"({"path": "<本机路径>"} -I<本机路径>)"},
        {"files/logs/a.log 1/2/3 a / b // note /* c */", all, "files/logs/a.log 1/2/3 a / b // note /* c */"},
        {R"(see https://example.com/docs/a.html or D:\Work\x.ino)", all,
         R"(see https://example.com/docs/a.html or <本机路径>)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(redact_bundle_text(row.input, row.privacy), row.expected);
    }
    // A stored secret goes wherever it stands, whatever its form.
    const std::vector<std::string> known = {"zk-9f8e7d6c5b", "abc"};
    EXPECT_EQ(redact_bundle_text("key zk-9f8e7d6c5b in ?k=zk-9f8e7d6c5b&abc", none, known),
              "key <已隐去密钥> in ?k=<已隐去密钥>&abc");
}

TEST(DiagnosticRedaction, SecretsAreMaskedByWhereTheyStand) {
    const DiagnosticPrivacyOptions none{false, false, false, false};
    const std::vector<std::string> known = {k_ai_key};
    for (const SecretForm& row : secret_forms()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(redact_bundle_text(row.input, none, known), row.expected);
    }
}

// A local path the bundle was made from goes whole, whatever it holds; a longer name that only starts
// like one stays.
TEST(DiagnosticRedaction, KnownLocalPathsAreMaskedWhole) {
    const DiagnosticPrivacyOptions paths{false, false, true, false};
    const std::vector<std::string> known = {"/home/u/Kid's Lab 工程/Blinky Renamed.zarn", "/home/u/Kid's Lab 工程",
                                            "/root"};
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"open /home/u/Kid's Lab 工程/Blinky Renamed.zarn now", "open <本机路径> now"},
        {"in /home/u/Kid's Lab 工程/build/a.hex: done", "in <本机路径>: done"},
        {"file:///root/x.ino and /rootless", "file://<本机路径> and /rootless"},
        {R"({"path": "/home/u/Kid's Lab 工程/Blinky Renamed.zarn", "n": 2})", R"({"path": "<本机路径>", "n": 2})"},
        {R"({"folder": "/opt/x y/z 2"})", R"({"folder": "<本机路径>"})"},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(input);
        EXPECT_EQ(redact_bundle_text(input, paths, {}, known), expected);
    }
}

// The AI key inside a longer base64 text (an HTTP basic credential) at each of the three alignments.
TEST(DiagnosticRedaction, TheAiKeyIsFoundInsideLongerBase64Text) {
    const std::vector<std::string> known = {k_ai_key};
    for (const std::string prefix : {"u:", "us:", "use:"}) {
        SCOPED_TRACE(prefix);
        const std::string encoded = zarn::text::base64_encode(prefix + k_ai_key + "|tail");
        const std::string redacted = redact_bundle_text("x " + encoded, {false, false, false, false}, known);
        EXPECT_NE(redacted.find("<已隐去密钥>"), std::string::npos) << redacted;
        EXPECT_EQ(redacted.find(encoded.substr(8, 12)), std::string::npos) << redacted;
    }
}

// Ordinary code and log lines keep their text: names, variables, calls and counts are no secrets.
TEST(DiagnosticRedaction, OrdinaryCodeAndLogLinesKeepTheirText) {
    const DiagnosticPrivacyOptions none{false, false, false, false};
    for (const std::string line : {
             "WiFi.begin(ssid, password);",
             "if (password.length() < 8) return; if (pass != \"\") {}",
             "Serial.println(\"Enter the password:\"); lcd.print(\"pass\");",
             "const int keyPin = 2; char keypad[4]; bool passed = true;",
             "String token = http.getString(); pass = buf; f(pwd=x); auth = false;",
             "for (int key = 0; key < 4; key++) {}",
             "client.connect(\"example.com\", 80); mqtt.setServer(\"broker.local\", 1883);",
             "mqttClient.connect(clientId.c_str(), mqtt_user, mqtt_pass);",
             "Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.",
             "avrdude: 924 bytes of flash verified",
             "Using library WiFi at version 1.2.7 in folder: /usr/share/arduino/libraries/WiFi",
             "maxTokens: 4096, keyboard: us, passive: yes",
             "git clone https://github.com/user/repo.git; see http://127.0.0.1:8080/a?x=1",
             "Invalid password, try again",
             "密码错误，请重试",
         }) {
        SCOPED_TRACE(line);
        EXPECT_EQ(redact_bundle_text(line, none), line);
    }
}

// A whole sketch of the kind users send: only its secrets change, every other character stays.
TEST(DiagnosticRedaction, AWholeSketchChangesOnlyAtItsSecrets) {
    const std::string sketch = R"(#include <WiFi.h>
#include <PubSubClient.h>
#include <Preferences.h>

const char* ssid = "HomeNet";
const char* password = "wifi-pw-1";
const char* mqtt_server = "192.168.1.10";
const int mqtt_port = 1883;
WiFiClient espClient;
PubSubClient client(espClient);
Preferences prefs;
char msg[50];
int value = 0;

void setup() {
  Serial.begin(115200);
  WiFi.begin(ssid, password);
  while (WiFi.status() != WL_CONNECTED) { delay(500); Serial.print("."); }
  client.setServer(mqtt_server, mqtt_port);
  prefs.begin("cfg", false);
  String saved = prefs.getString("password", "");
  if (saved.length() == 0) { Serial.println("No password saved, using the default"); }
}

void loop() {
  if (!client.connected()) { client.connect("esp32", "mqttuser", "mqtt-pw-2"); }
  snprintf(msg, 50, "value #%d", value++);
  client.publish("out", msg);
  delay(2000);
}
)";
    std::string expected = sketch;
    for (const auto& [secret, mark] : std::vector<std::pair<std::string, std::string>>{
             {"wifi-pw-1", "<已隐去密钥>"}, {"\"mqttuser\"", "\"<已隐去用户名>\""}, {"mqtt-pw-2", "<已隐去密钥>"}}) {
        expected.replace(expected.find(secret), secret.size(), mark);
    }
    EXPECT_EQ(redact_bundle_text(sketch, {false, false, false, false}), expected);
}

TEST(DiagnosticRedaction, ATextBeyondThePatternEnginesLimitsIsWithheldWhole) {
    // The Wi-Fi line rule takes the line breaks after the colon as white space and gives them back one
    // by one: more of them than the engine's match limit allows.
    const std::string text = "wifi_password = hunter2\npassword:" + std::string(21'000'000, '\n');
    EXPECT_EQ(redact_bundle_text(text, {}), k_unredactable_text);
}

TEST(DiagnosticRedaction, NormalizesArchivePaths) {
    EXPECT_EQ(normalize_archive_path(R"(a\b)").value(), "a/b");
    EXPECT_EQ(normalize_archive_path(" a//b/./c/ ").value(), "a/b/c");
    EXPECT_EQ(normalize_archive_path(std::string(512, 'x')).value(), std::string(512, 'x'));
    for (const std::string& unsafe :
         std::vector<std::string>{"./a", "../a", "/a", "c:a", "a/../b", "//server/x"}) {
        SCOPED_TRACE(unsafe);
        EXPECT_EQ(normalize_archive_path(unsafe).error().message, "诊断包内路径不安全：'" + unsafe + "'");
    }
    for (const std::string& invalid :
         {std::string(""), std::string("  "), std::string(513, 'x'), std::string("a\0b", 3)}) {
        EXPECT_EQ(normalize_archive_path(invalid).error().message, "诊断包内路径无效：'" + invalid + "'");
    }
}

}  // namespace
}  // namespace zarn::app::exports
