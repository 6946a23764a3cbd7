#pragma once

// What the redaction tests and the bundle tests share: the account name set for one test, and the forms
// a credential takes in a project's logs and sketches.

#include <string>
#include <vector>

#include "base/text/base64.hpp"
#include "tests/support/scoped_environment.hpp"

namespace zarn::app::exports::redaction_test {

// USERNAME and USER for one test, the old values put back.
struct UserName {
    explicit UserName(const std::string& name) : username("USERNAME", name), user("USER", name) {}
    zarn::testing::ScopedEnvironment username;
    zarn::testing::ScopedEnvironment user;
};

// The key of the environment's AI service in a form that every encoding changes: a slash, a plus, an
// equals sign, a backslash and a quote.
inline const std::string k_ai_key = "zk-Ai/Key+9f8e=7d6c\\5b\"4a";

// Each form stands where a credential goes, whatever its spelling; each row is a line of a project log
// or sketch that a bundle once kept verbatim.
struct SecretForm {
    const char* name;
    std::string input;
    std::string expected;
    std::string secret;  // what must not survive
};

inline std::vector<SecretForm> secret_forms() {
    return {
        {"apostrophe in the password", R"(char pass[] = "it's-a-s3cret";)", R"(char pass[] = "<已隐去密钥>";)", "s3cret"},
        {"joined literals", "const char* password = \"part-one\" \"part-two\";",
         "const char* password = \"<已隐去密钥>\" \"<已隐去密钥>\";", "part-two"},
        {"joined over lines", "const char* password = \"part-one\"\n    \"part-two\";",
         "const char* password = \"<已隐去密钥>\"\n    \"<已隐去密钥>\";", "part-one"},
        {"raw string", R"x(const char* password = R"(raw"s3cret)";)x", R"x(const char* password = R"(<已隐去密钥>)";)x", "raw\"s3cret"},
        {"access point", R"(WiFi.softAP("MyAP", "ap-pass-99");)", R"(WiFi.softAP("MyAP", "<已隐去密钥>");)", "ap-pass-99"},
        {"Wi-Fi multi", R"(wifiMulti.addAP("Office", "multi-pass-7");)", R"(wifiMulti.addAP("Office", "<已隐去密钥>");)", "multi-pass-7"},
        {"copied into a field", R"(strcpy(cfg.pass, "copied-pw-3");)", R"(strcpy(cfg.pass, "<已隐去密钥>");)", "copied-pw-3"},
        {"preferences", R"(prefs.putString("password", "stored-pw-4");)",
         R"(prefs.putString("password", "<已隐去密钥>");)", "stored-pw-4"},
        {"HTTP basic auth", R"(http.setAuthorization("admin", "http-pw-8");)",
         R"(http.setAuthorization("<已隐去用户名>", "<已隐去密钥>");)", "http-pw-8"},
        {"OTA password", R"(ArduinoOTA.setPassword(F("ota-pw-9"));)", R"(ArduinoOTA.setPassword(F("<已隐去密钥>"));)", "ota-pw-9"},
        {"AWS secret beside its key id", "creds AKIAIOSFODNN7EXAMPLE wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
         "creds <已隐去密钥> <已隐去密钥>", "bPxRfiCYEXAMPLEKEY"},
        {"query parameter", "GET /login?user=bob&password=q1w2e3&lang=en", "GET /login?user=bob&password=<已隐去密钥>&lang=en", "q1w2e3"},
        {"URL user information", "broker mqtt://devuser:mqtt-pw-5@broker.local:1883",
         "broker mqtt://<已隐去用户名>:<已隐去密钥>@broker.local:1883", "mqtt-pw-5"},
        {"configuration psk", "network={\n  ssid=\"Home\"\n  psk=\"wpa-psk-secret\"\n}",
         "network={\n  ssid=\"Home\"\n  psk=\"<已隐去密钥>\"\n}", "wpa-psk-secret"},
        {"pinyin name", R"(const char* mima = "zhongwen88";)", R"(const char* mima = "<已隐去密钥>";)", "zhongwen88"},
        {"German name", "passwort: geheim123", "passwort: <已隐去密钥>", "geheim123"},
        {"Chinese name", "密码: 8888abcd\n密码：9999abcd", "密码: <已隐去密钥>\n密码：<已隐去密钥>", "8888abcd"},
        {"JWT", "auth header eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl ok",
         "auth header <已隐去密钥> ok", "eyJzdWIiOiIxMjM0In0"},
        {"Slack webhook", "post https://hooks.slack.com/services/T0000AAAA/B0000BBBB/XXXXXXXXXXXXXXXXXXXXXXXX now",
         "post https://hooks.slack.com/services/<已隐去密钥> now", "XXXXXXXXXXXXXXXXXXXXXXXX"},
        {"Discord webhook", "post https://discord.com/api/webhooks/123456789012345678/abcDEF-ghi_JKL now",
         "post https://discord.com/api/webhooks/<已隐去密钥> now", "abcDEF-ghi_JKL"},
        {"escaped quote inside", R"(char pass[] = "pa\"ss-7";)", R"(char pass[] = "<已隐去密钥>";)", "ss-7"},
        {"double quote in single quotes", R"(password: 'pa"ss-8')", R"(password: '<已隐去密钥>')", "ss-8"},
        {"designated initializer", R"(esp_mqtt_client_config_t cfg = {.username = "u1", .password = "init-pw-2"};)",
         R"(esp_mqtt_client_config_t cfg = {.username = "u1", .password = "<已隐去密钥>"};)", "init-pw-2"},
        {"web server login", R"(if (!server.authenticate("admin", "web-pw-6")) {})",
         R"(if (!server.authenticate("<已隐去用户名>", "<已隐去密钥>")) {})", "web-pw-6"},
        {"Chinese word for a passphrase", "口令=kl-4455", "口令=<已隐去密钥>", "kl-4455"},
        {"AI key URL-encoded", "GET /v1?key=zk-Ai%2FKey%2B9f8e%3D7d6c%5C5b%224a", "GET /v1?key=<已隐去密钥>", "9f8e%3D7d6c"},
        {"AI key lower-case URL-encoded", "key=zk-Ai%2fKey%2b9f8e%3d7d6c%5c5b%224a", "key=<已隐去密钥>", "9f8e%3d7d6c"},
        {"AI key JSON-escaped", R"({"k":"zk-Ai/Key+9f8e=7d6c\\5b\"4a"})", R"({"k":"<已隐去密钥>"})", "7d6c\\\\5b"},
        {"AI key base64", "k " + zarn::text::base64_encode(k_ai_key), "k <已隐去密钥>", zarn::text::base64_encode(k_ai_key).substr(4, 12)},
        {"AI key raw", "k " + k_ai_key + " end", "k <已隐去密钥> end", k_ai_key},
    };
}

}  // namespace zarn::app::exports::redaction_test
