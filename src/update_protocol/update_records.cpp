/*
 * Maps the manifest and the envelope to their JSON members for the codec, which looks up
 * json_record by tag. Both records accept an object only and reject unknown members.
 */
#include "update_protocol/signed_manifest.hpp"

// The update documents' shapes, apart from their verification, so that readers of the records need no
// cryptography.
namespace zarn::update_protocol {

using json::member;

// The quoted names are the wire format and may differ from the fields, as publishedAt does from
// published_at; renaming one makes documents already signed unreadable.
const json::Record<Manifest>& json_record(json::Tag<Manifest>) {
    static const json::Record<Manifest> record{
        "Manifest",
        {member<&Manifest::schema>("schema"), member<&Manifest::app>("app"),
         member<&Manifest::channel>("channel"), member<&Manifest::target>("target"),
         member<&Manifest::version>("version"), member<&Manifest::notes>("notes"),
         member<&Manifest::published_at>("publishedAt"), member<&Manifest::url>("url"),
         member<&Manifest::size>("size"), member<&Manifest::sha256>("sha256")},
        {.unknown = json::UnknownMembers::reject, .forms = json::RecordForms::object_only}};
    return record;
}

// An extra member such as "algorithm" fails the parse, so the envelope cannot grow without
// breaking existing readers.
const json::Record<Envelope>& json_record(json::Tag<Envelope>) {
    static const json::Record<Envelope> record{
        "Envelope",
        {member<&Envelope::payload>("payload"), member<&Envelope::signature>("signature")},
        {.unknown = json::UnknownMembers::reject, .forms = json::RecordForms::object_only}};
    return record;
}

}  // namespace zarn::update_protocol
