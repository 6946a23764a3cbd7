/*
 * Checks the registry document functions against fixed inputs, with service addresses and
 * repositories that are plain constants. Most tests walk a table of rows, and SCOPED_TRACE puts
 * the row's name or provider into a failure message. Entries are compared as JSON text, either
 * whole or one member at a time, so that a null, an empty string and a number stay distinct. The
 * helpers parse the input and take the first library out of a normalized document. The tests share
 * nothing but the constants and can run in any order.
 */
#include "app/libraries/registry_documents.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace zarn::app::libraries {
namespace {

// The GitHub web host "github.test" is also the end of the API, raw and archive hosts. The
// expected addresses below repeat these values, so a change here has to be made there too.
const ServiceAddresses k_addresses{.github_web = "https://github.test",
                                   .github_api = "https://api.github.test",
                                   .github_raw = "https://raw.github.test",
                                   .github_archive = "https://archive.github.test",
                                   .gitee = "https://gitee.test"};

// The defaults of an entry come from these fields: the owner "o" turns up as author, "libs" as id
// and name, and "dev" as the last part of the download address.
const RepositoryContext k_github{.provider = RepositoryProvider::github, .owner = "o", .repository = "libs",
                                 .branch = "dev"};
const RepositoryContext k_gitee{.provider = RepositoryProvider::gitee, .owner = "o", .repository = "libs",
                                .branch = "dev"};

// A text that does not parse records a failure and yields a default value, so the calling test
// goes on instead of reading an absent result.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : json::Value{};
}

// The entry of a registry document holding the one element, as a document normalizes it.
json::Value document_entry(std::string_view element, const RepositoryContext& repository) {
    // The element goes through the whole document path here, so rows that use this helper also
    // cover the parsing of the text and the wrapping into "libraries".
    const auto document =
        normalize_registry_document(R"({"libraries":[)" + std::string(element) + "]}", k_addresses, repository);
    if (!document) {
        // ADD_FAILURE is used because a fatal ASSERT needs a function that returns void.
        ADD_FAILURE() << element;
        return {};
    }
    return parsed(*document).as_object().find("libraries")->as_array().front();
}

// An array holding one empty object is enough to be read: the number of elements decides, not what
// they contain.
TEST(RegistryDocument, IsReadAfterAByteOrderMarkAndOnlyWithLibraries) {
    struct Row {
        std::string_view name;
        std::string text;
        bool read;
    };
    const Row rows[] = {
        {"a byte-order mark first", "\xEF\xBB\xBF" R"({"libraries":[{}]})", true},
        {"an empty libraries array", R"({"libraries":[]})", false},
        {"no libraries member", R"({"library":[{}]})", false},
        {"no JSON", "libraries", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(normalize_registry_document(row.text, k_addresses, k_github).has_value(), row.read);
    }
}

// A null listing pointer and no subdirectory leave the repository as the one source of defaults.
// Comparing the whole text also pins the order of the members and the absence of further ones.
TEST(RegistryEntry, FillsTheDefaultsOfAnEmptyEntry) {
    const json::Value entry = normalize_registry_entry(parsed("{}"), k_addresses, k_github, std::nullopt, nullptr);
    EXPECT_EQ(json::write(entry),
              R"({"architectures":["*"],"author":"o","description":"Library from source","icon":"","icon_url":null,)"
              R"("id":"libs","name":"libs","url":"https://api.github.test/repos/o/libs/zipball/dev","vendor":null,)"
              R"("vendor_category":null,"vendor_category_en":null,"vendor_category_order":null,)"
              R"("vendor_logo_url":null,"version":"1.0.0"})");
}

// Each row gives one element and the single member it is about, so a row fails only for the rule
// it names.
TEST(RegistryEntry, NormalizesItsMembers) {
    struct Row {
        std::string_view name;
        std::string element;
        const RepositoryContext& repository;
        std::string_view member;
        std::string expected;  // the member's JSON text
    };
    // The two halves show rounding away from zero: 2.5 becomes 3 and -2.5 becomes -3, where
    // rounding to even would give 2 and -2. An empty name is kept as "", while a blank vendor
    // turns into null.
    const Row rows[] = {
        {"a subdirectory names the entry", R"({"subdir":"/Sensors/Temp/"})", k_github, "id", R"("Temp")"},
        {"a subdirectory's name", R"({"subdir":"/Sensors/Temp/"})", k_github, "name", R"("Temp")"},
        {"a subdirectory in a GitHub download", R"({"subdir":"/Sensors/Temp/"})", k_github, "url",
         R"("https://api.github.test/repos/o/libs/zipball/dev#subdir=Sensors/Temp")"},
        {"a Gitee download", "{}", k_gitee, "url", R"("gitee-raw://o/libs/dev")"},
        {"a subdirectory in a Gitee download", R"({"subdir":"Sensors/Temp"})", k_gitee, "url",
         R"("gitee-raw://o/libs/dev#Sensors/Temp")"},
        {"architectures once each, lower-cased, as first seen",
         R"({"architecture":"avr, esp32","platforms":["ESP32","samd"]})", k_github, "architectures",
         R"(["avr","esp32","samd"])"},
        {"an order of 2.5", R"({"vendor_category_order":2.5})", k_github, "vendor_category_order", "3"},
        {"an order of -2.5", R"({"vendor_category_order":-2.5})", k_github, "vendor_category_order", "-3"},
        {"an order of 7", R"({"vendor_category_order":7})", k_github, "vendor_category_order", "7"},
        {"an order as text", R"({"vendor_category_order":"7"})", k_github, "vendor_category_order", "null"},
        {"a vendor of blanks", R"({"vendor":"   "})", k_github, "vendor", "null"},
        {"an empty name", R"({"name":""})", k_github, "name", R"("")"},
        {"a blank in a picture's name", R"({"icon":"img/my icon.png"})", k_github, "icon_url",
         R"("https://raw.github.test/o/libs/dev/img/my%20icon.png")"},
        {"a picture below the subdirectory", R"({"subdir":"Temp","vendor_logo":" logo.svg "})", k_github,
         "vendor_logo_url", R"("https://raw.github.test/o/libs/dev/Temp/logo.svg")"},
        {"a picture path leaving its folder", R"({"icon":"../logo.png"})", k_github, "icon_url", "null"},
        {"a picture path leaving its folder, as icon", R"({"icon":"../logo.png"})", k_github, "icon", R"("")"},
        {"a picture without an image extension", R"({"icon":"logo.txt"})", k_github, "icon_url", "null"},
        {"a download address keeps its blanks", R"({"url":" https://x.test/a.zip "})", k_github, "url",
         R"(" https://x.test/a.zip ")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json::Value entry = document_entry(row.element, row.repository);
        const json::Value* member = entry.as_object().find(row.member);
        // ASSERT_NE ends the test at a missing member, since the next line reads through the
        // pointer.
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(json::write(*member), row.expected);
    }
}

// The lookup uses the full repository path: with the subdirectory "Temp", "img/icon.png" must be
// listed as "Temp/img/icon.png", in the same case.
TEST(RegistryEntry, AddressesOnlyThePicturesTheRepositoryHolds) {
    const json::Value input = parsed(R"({"icon":"img/icon.png","vendor_logo":"logo.png"})");
    const std::string icon = R"("https://raw.github.test/o/libs/dev/Temp/img/icon.png")";
    const std::string logo = R"("https://raw.github.test/o/libs/dev/Temp/logo.png")";
    struct Row {
        std::string_view name;
        // No value means that the listing is unknown and pictures are addressed unchecked; an
        // empty set means that the repository holds none of them.
        std::optional<std::set<std::string>> listing;
        std::string icon_url;
        std::string vendor_logo_url;
    };
    const Row rows[] = {
        {"no listing", std::nullopt, icon, logo},
        {"both listed", std::set<std::string>{"Temp/img/icon.png", "Temp/logo.png", "Temp/library.json"}, icon, logo},
        {"the logo not listed", std::set<std::string>{"Temp/img/icon.png", "Temp/library.json"}, icon, "null"},
        {"listed without the subdirectory", std::set<std::string>{"img/icon.png", "logo.png"}, "null", "null"},
        {"listed in another case", std::set<std::string>{"Temp/img/Icon.png", "Temp/logo.png"}, "null", logo},
        {"an empty listing", std::set<std::string>{}, "null", "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The pointer refers to the set inside the row, which outlives the call.
        const json::Value entry = normalize_registry_entry(input, k_addresses, k_github, "Temp",
                                                           row.listing ? &*row.listing : nullptr);
        EXPECT_EQ(json::write(*entry.as_object().find("icon_url")), row.icon_url);
        EXPECT_EQ(json::write(*entry.as_object().find("vendor_logo_url")), row.vendor_logo_url);
    }
}

// The first two rows pair a provider with an address of the other service, which shows that a
// named provider wins over the host.
TEST(RegistryProvider, IsChosenByItsTrimmedNameInAnyCase) {
    struct Row {
        std::optional<std::string> provider;
        std::string_view url;
        // No value stands for a row whose provider must be refused with the error text below.
        std::optional<RepositoryProvider> chosen;
    };
    const Row rows[] = {
        {" GitHub ", "https://gitee.test/o/libs", RepositoryProvider::github},
        {"\tGITEE", "https://github.test/o/libs", RepositoryProvider::gitee},
        {std::nullopt, "https://gitee.test/o/libs", RepositoryProvider::gitee},
        {" Auto ", "https://github.test/o/libs", RepositoryProvider::github},
        {"bitbucket", "https://github.test/o/libs", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.provider.value_or("(absent)"));
        const auto chosen = registry_provider_from_text(row.provider, row.url, k_addresses);
        if (row.chosen) {
            // The check comes before the result is read, because an expected that holds an error
            // has no value to compare.
            ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
            EXPECT_EQ(*chosen, *row.chosen);
        } else {
            ASSERT_FALSE(chosen.has_value());
            EXPECT_EQ(chosen.error().message, "Unsupported provider. Use auto/github/gitee.");
        }
    }
}

}  // namespace
}  // namespace zarn::app::libraries
