#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::app::privacy {

// What a name says it holds, read by its parts (`names_a_secret` is the public one).

// A name's words: split at every character that is no letter and where a lower-case letter meets an
// upper-case one, lower-cased.
std::vector<std::string> name_parts(std::string_view name);

// Whether a bare value after the name is a secret: the name ends in a secret's word ("wifi_password",
// "OPENAI_API_KEY").
bool names_a_bare_secret(std::string_view name);

// Whether a name ends in a secret's word inside one of its parts (`APPKEY`, `NWKSKEY`): an array of
// key material under such a name is a key.
bool names_key_material(std::string_view name);

// Whether a member of a document names the whole value as a secret: its last word is a secret's or a
// list of them ("wifiPassword", "apiKeys", "authorization").
bool names_a_secret_value(std::string_view name);

// Whether a member holds an id (`id`, `blockId`, `item_id`), which is never masked.
bool names_an_id(std::string_view name);

}  // namespace zarn::app::privacy
