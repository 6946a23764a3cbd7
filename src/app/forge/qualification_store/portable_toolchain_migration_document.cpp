#include "app/forge/qualification_store/portable_toolchain_migration.hpp"

namespace zarn::app::forge {

// Where the toolchain key of a shipped toolchain changed, the key this program computes for it and the
// key its portable qualifications were recorded under. Targets of the built-in matrix carry the matrix's
// key as their computed key; the other digests are SHA-256 of "portable|<scope>|<version>" and
// "evidence|<scope>|<version>", the scope being the key's lower-cased package:architecture:board.
const std::string_view k_portable_toolchain_migration_document = R"json({
  "schemaId": "zarn.forge.portable-toolchain-migration",
  "schemaVersion": 1,
  "identitySchema": "zarn_toolchain_cache_key_v13_portable_inputs",
  "entries": [
    {
      "fqbn": "arduino:avr:LilyPadUSB",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|c6d621f99e0ef662d51455597dba4119f06e851026400d2ea5f922bf70195abf",
      "evidenceToolchainKey": "arduino|avr|1.8.6|20e47609af17a33020ec214ca51bb7fec2105aa1d202fe5fbedf3950cf6eb69b"
    },
    {
      "fqbn": "arduino:avr:atmegang:cpu=atmega168",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|e2f5e529c9447956ef9b5519e5294862ed4fd90f984cb06270acd07f04330cdc",
      "evidenceToolchainKey": "arduino|avr|1.8.6|a5b49adc2266bde48a1eef0534e208697930c1f9c144f7d7e8bde07b9d9626a4"
    },
    {
      "fqbn": "arduino:avr:atmegang:cpu=atmega8",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|e2f5e529c9447956ef9b5519e5294862ed4fd90f984cb06270acd07f04330cdc",
      "evidenceToolchainKey": "arduino|avr|1.8.6|a5b49adc2266bde48a1eef0534e208697930c1f9c144f7d7e8bde07b9d9626a4"
    },
    {
      "fqbn": "arduino:avr:bt:cpu=atmega168",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|72654b392bfcc330140b22d1af840ac8b108f8f7e23054b8d558fe57ca8e4b4d",
      "evidenceToolchainKey": "arduino|avr|1.8.6|8192e9a6a382997b21044164e89bd2c773651fd059d7d55b2239481d3d8b504b"
    },
    {
      "fqbn": "arduino:avr:bt:cpu=atmega328",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|72654b392bfcc330140b22d1af840ac8b108f8f7e23054b8d558fe57ca8e4b4d",
      "evidenceToolchainKey": "arduino|avr|1.8.6|8192e9a6a382997b21044164e89bd2c773651fd059d7d55b2239481d3d8b504b"
    },
    {
      "fqbn": "arduino:avr:chiwawa",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|3ab035e668fe85123040194348bb0b06009e50a260dc703516e6d386ae15ffc7",
      "evidenceToolchainKey": "arduino|avr|1.8.6|a13c8532b9c83224eeedb14c5264c00fe9ffdb8931b6afd56e0e04bc23a2834b"
    },
    {
      "fqbn": "arduino:avr:circuitplay32u4cat",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|22636fcb625abad412d8d4235fd07c303c6ab6d0be022964e411989a7c1cba3e",
      "evidenceToolchainKey": "arduino|avr|1.8.6|c1c707e2c700016c73b3580e739538db72141d61427adb98f5722c269f8d0dd5"
    },
    {
      "fqbn": "arduino:avr:diecimila:cpu=atmega168",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|d118e9fb95cd8a33c70129fe48be81f18b93900ecc13eaa37ac59bb0d4c8e336",
      "evidenceToolchainKey": "arduino|avr|1.8.6|94e31569211099e5122d8df7a8635f939066b352a16fd4ef6117b6ba515b3602"
    },
    {
      "fqbn": "arduino:avr:diecimila:cpu=atmega328",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|d118e9fb95cd8a33c70129fe48be81f18b93900ecc13eaa37ac59bb0d4c8e336",
      "evidenceToolchainKey": "arduino|avr|1.8.6|94e31569211099e5122d8df7a8635f939066b352a16fd4ef6117b6ba515b3602"
    },
    {
      "fqbn": "arduino:avr:esplora",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|948a14078cb53bd3f64862c11b75963e318904ca8b0589f59091a7eb6d6dc441",
      "evidenceToolchainKey": "arduino|avr|1.8.6|53ffb666c31529f464f1fc47c8b6e40a099fc1a18612d5d7fbb9db836373a895"
    },
    {
      "fqbn": "arduino:avr:ethernet",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|f46a2807d4b3b38c38e2db9c164b1e6758bf82472954e3e67c08efd42455c351",
      "evidenceToolchainKey": "arduino|avr|1.8.6|6612ebdb84cb169836837025351155c4b02ec7ac4f57c22895c6ca3be8f2ba56"
    },
    {
      "fqbn": "arduino:avr:fio",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|0a4f060677b2c9f71e4616efe4d879fc248216e5aa52fe43b6bc1252d6f4325a",
      "evidenceToolchainKey": "arduino|avr|1.8.6|dc93136bd452d6703af4f859c4319f943c3a99f463e8ed5c768907ca8b2a23e9"
    },
    {
      "fqbn": "arduino:avr:gemma",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|282e31eec28145773d0ecd9136a42462b0966cd3cf7c14ceb7a0466b92c02594",
      "evidenceToolchainKey": "arduino|avr|1.8.6|804eed5e50491e267b39aa487286861f8adc4d37df5e030484fc76898cd3186c"
    },
    {
      "fqbn": "arduino:avr:leonardo",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|d74f13d54a637d4b55675cb8429ddd7b41e4c8513a6640f3c8ca3407e08a6801",
      "evidenceToolchainKey": "arduino|avr|1.8.6|437dc96053113aff1f821d58baa9fed38ddfd39706df9a59f222db88eeb06181"
    },
    {
      "fqbn": "arduino:avr:leonardoeth",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|dde78b38d986aa0df43ed6557d4d9884504faf4afe09c1a50a8f6616cd37b454",
      "evidenceToolchainKey": "arduino|avr|1.8.6|3d452ab4304c83005646d29a3cc795ef836b45e0cbcc918683f58daa4f6556cf"
    },
    {
      "fqbn": "arduino:avr:lilypad:cpu=atmega168",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|3161d70b54d6ae64bfd6aa870fc3e2e6825867810c1b74b80007d402684bfc35",
      "evidenceToolchainKey": "arduino|avr|1.8.6|6aad3b0c6aa8ceb0774ff8dd4276d959c0b0d7141ec9faf8e9569d6c556986ed"
    },
    {
      "fqbn": "arduino:avr:lilypad:cpu=atmega328",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|3161d70b54d6ae64bfd6aa870fc3e2e6825867810c1b74b80007d402684bfc35",
      "evidenceToolchainKey": "arduino|avr|1.8.6|6aad3b0c6aa8ceb0774ff8dd4276d959c0b0d7141ec9faf8e9569d6c556986ed"
    },
    {
      "fqbn": "arduino:avr:mega:cpu=atmega1280",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|1b760c8dfcfafbf15c9d79225c00f70ba290977c9a898bb041931183a56de048",
      "evidenceToolchainKey": "arduino|avr|1.8.6|70dd09a002091ab6e6da6f606e4dd5ac405832fd11c84a3a8b0fd340902aef8a"
    },
    {
      "fqbn": "arduino:avr:mega:cpu=atmega2560",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|1b760c8dfcfafbf15c9d79225c00f70ba290977c9a898bb041931183a56de048",
      "evidenceToolchainKey": "arduino|avr|1.8.6|70dd09a002091ab6e6da6f606e4dd5ac405832fd11c84a3a8b0fd340902aef8a"
    },
    {
      "fqbn": "arduino:avr:mega:cpu=atmega2560",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|1b760c8dfcfafbf15c9d79225c00f70ba290977c9a898bb041931183a56de048",
      "evidenceToolchainKey": "arduino|avr|1.8.6|70dd09a002091ab6e6da6f606e4dd5ac405832fd11c84a3a8b0fd340902aef8a"
    },
    {
      "fqbn": "arduino:avr:megaADK",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|2bee25d32f3ada328f1561e0924f879f9618c8b876296dc5817b58cb727765ed",
      "evidenceToolchainKey": "arduino|avr|1.8.6|3cad13236dd94944fd5a8b34c3a74c2b74805e91c79cc45af5232ece946ea637"
    },
    {
      "fqbn": "arduino:avr:micro",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|aadb2026bd44cdd173a500ce54ec1504ec78efe7fe27c727772e36d60ea6cc4b",
      "evidenceToolchainKey": "arduino|avr|1.8.6|e51ab1fb384903627b4e98b5f31a2823ae04688104f3460fada3080f7f2e7a68"
    },
    {
      "fqbn": "arduino:avr:mini:cpu=atmega168",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|113fb558cb8720e351e41e3e2b48c084003e4cc4d61b11bb78d3700ffd8cca41",
      "evidenceToolchainKey": "arduino|avr|1.8.6|1679d4fd2aae12673f007ef4831b69e9ab5ef48f403bc42fafcd3e0aaa00295b"
    },
    {
      "fqbn": "arduino:avr:mini:cpu=atmega328",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|113fb558cb8720e351e41e3e2b48c084003e4cc4d61b11bb78d3700ffd8cca41",
      "evidenceToolchainKey": "arduino|avr|1.8.6|1679d4fd2aae12673f007ef4831b69e9ab5ef48f403bc42fafcd3e0aaa00295b"
    },
    {
      "fqbn": "arduino:avr:nano:cpu=atmega168",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|6084d411523548ba57c8986d96a1b2feaf56d921bc7a1936ee3ca4b695f4786b",
      "evidenceToolchainKey": "arduino|avr|1.8.6|449ad9d63022d240e4d70132a7bcd02de2992513b08107f56e9cd75e8aa9e834"
    },
    {
      "fqbn": "arduino:avr:nano:cpu=atmega328",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|6084d411523548ba57c8986d96a1b2feaf56d921bc7a1936ee3ca4b695f4786b",
      "evidenceToolchainKey": "arduino|avr|1.8.6|449ad9d63022d240e4d70132a7bcd02de2992513b08107f56e9cd75e8aa9e834"
    },
    {
      "fqbn": "arduino:avr:nano:cpu=atmega328old",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|6084d411523548ba57c8986d96a1b2feaf56d921bc7a1936ee3ca4b695f4786b",
      "evidenceToolchainKey": "arduino|avr|1.8.6|449ad9d63022d240e4d70132a7bcd02de2992513b08107f56e9cd75e8aa9e834"
    },
    {
      "fqbn": "arduino:avr:one",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|8e75db9219245d43a7cecd375e1298a88c2338f7d6f8df391d8a6fd1118bb67c",
      "evidenceToolchainKey": "arduino|avr|1.8.6|2f1dfc5d598debc288e61706ab29e398ecdfd9fa15c4abc87ad83a58450b7e89"
    },
    {
      "fqbn": "arduino:avr:pro:cpu=16MHzatmega168",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|68186fc77dc826fd14b8f74e4b2b8e311f4f8b857ee429b15521157517a8caec",
      "evidenceToolchainKey": "arduino|avr|1.8.6|d3d8d57f7e7998d3858617a82f7157433ceaba4a6c094a15d711708b6ada5449"
    },
    {
      "fqbn": "arduino:avr:pro:cpu=16MHzatmega328",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|68186fc77dc826fd14b8f74e4b2b8e311f4f8b857ee429b15521157517a8caec",
      "evidenceToolchainKey": "arduino|avr|1.8.6|d3d8d57f7e7998d3858617a82f7157433ceaba4a6c094a15d711708b6ada5449"
    },
    {
      "fqbn": "arduino:avr:pro:cpu=8MHzatmega168",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|68186fc77dc826fd14b8f74e4b2b8e311f4f8b857ee429b15521157517a8caec",
      "evidenceToolchainKey": "arduino|avr|1.8.6|d3d8d57f7e7998d3858617a82f7157433ceaba4a6c094a15d711708b6ada5449"
    },
    {
      "fqbn": "arduino:avr:pro:cpu=8MHzatmega328",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|68186fc77dc826fd14b8f74e4b2b8e311f4f8b857ee429b15521157517a8caec",
      "evidenceToolchainKey": "arduino|avr|1.8.6|d3d8d57f7e7998d3858617a82f7157433ceaba4a6c094a15d711708b6ada5449"
    },
    {
      "fqbn": "arduino:avr:robotControl",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|a910c527a6a32ade6d84c93b6c17539a40fe9809fe8003a36ece4569fa601e5e",
      "evidenceToolchainKey": "arduino|avr|1.8.6|18a31e29317d39fddcf10ca74fec6b8adde76dab2453a811cb745587876d7b57"
    },
    {
      "fqbn": "arduino:avr:robotMotor",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|003ce40f5dc158e24ea72d5ca5e2639facfb9c0df7e76f8ff669776a16729673",
      "evidenceToolchainKey": "arduino|avr|1.8.6|59e01b2b868edbd82be45d7f4d501bb1a8608bf56040c2e710f36107201fde1b"
    },
    {
      "fqbn": "arduino:avr:uno",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|c08cce67c45613522938f9ba29f365488080db6f1d123833b8f9205ce25f8e7e",
      "evidenceToolchainKey": "arduino|avr|1.8.6|6ceedf092a5127b39113951c03ce04833c29a1ba56c2fd3229b1d72741b39e48"
    },
    {
      "fqbn": "arduino:avr:uno",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|c08cce67c45613522938f9ba29f365488080db6f1d123833b8f9205ce25f8e7e",
      "evidenceToolchainKey": "arduino|avr|1.8.6|6ceedf092a5127b39113951c03ce04833c29a1ba56c2fd3229b1d72741b39e48"
    },
    {
      "fqbn": "arduino:avr:uno",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|c08cce67c45613522938f9ba29f365488080db6f1d123833b8f9205ce25f8e7e",
      "evidenceToolchainKey": "arduino|avr|1.8.6|6ceedf092a5127b39113951c03ce04833c29a1ba56c2fd3229b1d72741b39e48"
    },
    {
      "fqbn": "arduino:avr:uno",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|c08cce67c45613522938f9ba29f365488080db6f1d123833b8f9205ce25f8e7e",
      "evidenceToolchainKey": "arduino|avr|1.8.6|6ceedf092a5127b39113951c03ce04833c29a1ba56c2fd3229b1d72741b39e48"
    },
    {
      "fqbn": "arduino:avr:unomini",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|b089dfc1abd25e7ff506479e20a856e6fef574407c030adeb34b14cb348cdfa4",
      "evidenceToolchainKey": "arduino|avr|1.8.6|aa4b1158c7b1b788923d7f7ef8eacce0a6b4ec24c6256fa8a125d321e1a80aaf"
    },
    {
      "fqbn": "arduino:avr:unomini",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|b089dfc1abd25e7ff506479e20a856e6fef574407c030adeb34b14cb348cdfa4",
      "evidenceToolchainKey": "arduino|avr|1.8.6|aa4b1158c7b1b788923d7f7ef8eacce0a6b4ec24c6256fa8a125d321e1a80aaf"
    },
    {
      "fqbn": "arduino:avr:unomini",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|b089dfc1abd25e7ff506479e20a856e6fef574407c030adeb34b14cb348cdfa4",
      "evidenceToolchainKey": "arduino|avr|1.8.6|aa4b1158c7b1b788923d7f7ef8eacce0a6b4ec24c6256fa8a125d321e1a80aaf"
    },
    {
      "fqbn": "arduino:avr:unowifi",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|253338eb006fe49a165f7cf8836c5e830ece4a932ba7839fd068ef54cac45280",
      "evidenceToolchainKey": "arduino|avr|1.8.6|05b6af1162748a74329bcce38d1f95700cce2653b9a56d02aae849d8f685c147"
    },
    {
      "fqbn": "arduino:avr:yun",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|c046eaef6644a877f01daecac0c693f1ca02002ea5cb3f93a69a54bed6517270",
      "evidenceToolchainKey": "arduino|avr|1.8.6|47864eb51d928cfe265cd4ff0cc60ed30c4eb865a631bafc9a646764ede8a15b"
    },
    {
      "fqbn": "arduino:avr:yun",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|c046eaef6644a877f01daecac0c693f1ca02002ea5cb3f93a69a54bed6517270",
      "evidenceToolchainKey": "arduino|avr|1.8.6|47864eb51d928cfe265cd4ff0cc60ed30c4eb865a631bafc9a646764ede8a15b"
    },
    {
      "fqbn": "arduino:avr:yun",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|c046eaef6644a877f01daecac0c693f1ca02002ea5cb3f93a69a54bed6517270",
      "evidenceToolchainKey": "arduino|avr|1.8.6|47864eb51d928cfe265cd4ff0cc60ed30c4eb865a631bafc9a646764ede8a15b"
    },
    {
      "fqbn": "arduino:avr:yunmini",
      "coreVersion": "1.8.6",
      "portableToolchainKey": "arduino|avr|1.8.6|2c447d529cadf8bb437880d9bb0844f4dba78821ed9cb850d7448b32b4094c68",
      "evidenceToolchainKey": "arduino|avr|1.8.6|d43d4a63772818ede59c8e20eccff795ea709004f0b63626164eb2d14bd968c8"
    },
    {
      "fqbn": "esp32:esp32:esp32",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|b86df457b6c6aad534acf387cff60c7c79aa838aae320a29d1031be55596fcc4",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|62938859a4b64c9941de8ffcef3e590fb195d19d1ef3cfe05130e7aa573212b6"
    },
    {
      "fqbn": "esp32:esp32:esp32",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|b86df457b6c6aad534acf387cff60c7c79aa838aae320a29d1031be55596fcc4",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|62938859a4b64c9941de8ffcef3e590fb195d19d1ef3cfe05130e7aa573212b6"
    },
    {
      "fqbn": "esp32:esp32:esp32",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|b86df457b6c6aad534acf387cff60c7c79aa838aae320a29d1031be55596fcc4",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|62938859a4b64c9941de8ffcef3e590fb195d19d1ef3cfe05130e7aa573212b6"
    },
    {
      "fqbn": "esp32:esp32:esp32c3",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|2cb326a72d9333aac9d48ebbeae7c418c0d05faba776cfdfc9c798201ae8efd1",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|83c9021e9504bf3eec42cc481a2661d55cb75adabc61f94e597a9be6a398df24"
    },
    {
      "fqbn": "esp32:esp32:esp32c3",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|2cb326a72d9333aac9d48ebbeae7c418c0d05faba776cfdfc9c798201ae8efd1",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|83c9021e9504bf3eec42cc481a2661d55cb75adabc61f94e597a9be6a398df24"
    },
    {
      "fqbn": "esp32:esp32:esp32c3",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|2cb326a72d9333aac9d48ebbeae7c418c0d05faba776cfdfc9c798201ae8efd1",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|83c9021e9504bf3eec42cc481a2661d55cb75adabc61f94e597a9be6a398df24"
    },
    {
      "fqbn": "esp32:esp32:esp32c5",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|8eb6a9fe58d9589796fa0cd9c810d8f27060d50e9013505865c25f34ceb0c03d",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|47692377222aedabf4c8fef49bcacb6db70910421da7e4e648b688a3f18eb4eb"
    },
    {
      "fqbn": "esp32:esp32:esp32c5",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|8eb6a9fe58d9589796fa0cd9c810d8f27060d50e9013505865c25f34ceb0c03d",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|47692377222aedabf4c8fef49bcacb6db70910421da7e4e648b688a3f18eb4eb"
    },
    {
      "fqbn": "esp32:esp32:esp32c5",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|8eb6a9fe58d9589796fa0cd9c810d8f27060d50e9013505865c25f34ceb0c03d",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|47692377222aedabf4c8fef49bcacb6db70910421da7e4e648b688a3f18eb4eb"
    },
    {
      "fqbn": "esp32:esp32:esp32c6",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|1fc809110af62e74870c1940fb42ac9173643b098e3484caec9134b3575c80aa",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|fb386f68ed3007ae3e61db7e9716861966fd70d763d5338318c59cdfd789c16c"
    },
    {
      "fqbn": "esp32:esp32:esp32c6",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|1fc809110af62e74870c1940fb42ac9173643b098e3484caec9134b3575c80aa",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|fb386f68ed3007ae3e61db7e9716861966fd70d763d5338318c59cdfd789c16c"
    },
    {
      "fqbn": "esp32:esp32:esp32c6",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|1fc809110af62e74870c1940fb42ac9173643b098e3484caec9134b3575c80aa",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|fb386f68ed3007ae3e61db7e9716861966fd70d763d5338318c59cdfd789c16c"
    },
    {
      "fqbn": "esp32:esp32:esp32c6",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|1fc809110af62e74870c1940fb42ac9173643b098e3484caec9134b3575c80aa",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|fb386f68ed3007ae3e61db7e9716861966fd70d763d5338318c59cdfd789c16c"
    },
    {
      "fqbn": "esp32:esp32:esp32h2",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|e2fd2cbc96136b303dc4c74bae624d5d545871b3f307661ca8072be4cf646ac8",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|ea382c512eb99a04ace6ac6855286ac9926ded71c535c9ae16790608e4733d5c"
    },
    {
      "fqbn": "esp32:esp32:esp32h2",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|e2fd2cbc96136b303dc4c74bae624d5d545871b3f307661ca8072be4cf646ac8",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|ea382c512eb99a04ace6ac6855286ac9926ded71c535c9ae16790608e4733d5c"
    },
    {
      "fqbn": "esp32:esp32:esp32h2",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|e2fd2cbc96136b303dc4c74bae624d5d545871b3f307661ca8072be4cf646ac8",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|ea382c512eb99a04ace6ac6855286ac9926ded71c535c9ae16790608e4733d5c"
    },
    {
      "fqbn": "esp32:esp32:esp32p4",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|cbbfcec2f4d1ef8b1141db294b2fe845f01c82e526bc00835f239382d31ce71f",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|0eb6c6443f949654aebd48267389818cdb4680d967d7b30128a5cc7b748289df"
    },
    {
      "fqbn": "esp32:esp32:esp32s2",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|140ee2119ec96c89b190331cb32793c74db6803e57bd67b7a737b8f5ddbecc1d",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|d1667fa06dc688da349621bacb12003ec185f379b2884701bca48214e6e35509"
    },
    {
      "fqbn": "esp32:esp32:esp32s2",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|140ee2119ec96c89b190331cb32793c74db6803e57bd67b7a737b8f5ddbecc1d",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|d1667fa06dc688da349621bacb12003ec185f379b2884701bca48214e6e35509"
    },
    {
      "fqbn": "esp32:esp32:esp32s2",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|140ee2119ec96c89b190331cb32793c74db6803e57bd67b7a737b8f5ddbecc1d",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|d1667fa06dc688da349621bacb12003ec185f379b2884701bca48214e6e35509"
    },
    {
      "fqbn": "esp32:esp32:esp32s3",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|ffae9ac4ba3bc665a8b5786cd124de61cc1fe4d897875e7a00710b708be2e074",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|aa465b0b9aca7aabdbf1dc6a8fc88b79062ef1593619dca3853bba97f8163ec5"
    },
    {
      "fqbn": "esp32:esp32:esp32s3",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|ffae9ac4ba3bc665a8b5786cd124de61cc1fe4d897875e7a00710b708be2e074",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|aa465b0b9aca7aabdbf1dc6a8fc88b79062ef1593619dca3853bba97f8163ec5"
    },
    {
      "fqbn": "esp32:esp32:esp32s3",
      "coreVersion": "3.3.6",
      "portableToolchainKey": "esp32|esp32|3.3.6|ffae9ac4ba3bc665a8b5786cd124de61cc1fe4d897875e7a00710b708be2e074",
      "evidenceToolchainKey": "esp32|esp32|3.3.6|aa465b0b9aca7aabdbf1dc6a8fc88b79062ef1593619dca3853bba97f8163ec5"
    }
  ]
})json";

}  // namespace zarn::app::forge
