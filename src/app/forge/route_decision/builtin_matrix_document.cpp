#include "app/forge/route_decision/builtin_matrix.hpp"

namespace zarn::app::forge {

// The build targets this release was qualified for. The shipped rows carry no performance evidence,
// so fast profiles come only from a local performance qualification.
const std::string_view k_builtin_qualification_document = R"json({
  "schema_version": 2,
  "engine_id": "zarn-forge/v1",
  "contract_id": "zarn-fast-build-contract-v9:command-scoped-ccache-native-file-paths-O1-final-g0-no-lto-expanded-ccdb-core-deps-portable-response-guard",
  "arduino_cli_version": "1.4.1",
  "host_os": "windows",
  "host_arch": "x86_64",
  "targets": [
    {
      "canonical_fqbn": "esp32:esp32:esp32",
      "core_version": "3.3.6",
      "toolchain_key": "esp32|esp32|3.3.6|b86df457b6c6aad534acf387cff60c7c79aa838aae320a29d1031be55596fcc4"
    },
    {
      "canonical_fqbn": "esp32:esp32:esp32s2",
      "core_version": "3.3.6",
      "toolchain_key": "esp32|esp32|3.3.6|140ee2119ec96c89b190331cb32793c74db6803e57bd67b7a737b8f5ddbecc1d"
    },
    {
      "canonical_fqbn": "esp32:esp32:esp32s3",
      "core_version": "3.3.6",
      "toolchain_key": "esp32|esp32|3.3.6|ffae9ac4ba3bc665a8b5786cd124de61cc1fe4d897875e7a00710b708be2e074"
    },
    {
      "canonical_fqbn": "esp32:esp32:esp32c3",
      "core_version": "3.3.6",
      "toolchain_key": "esp32|esp32|3.3.6|2cb326a72d9333aac9d48ebbeae7c418c0d05faba776cfdfc9c798201ae8efd1"
    },
    {
      "canonical_fqbn": "esp32:esp32:esp32c5",
      "core_version": "3.3.6",
      "toolchain_key": "esp32|esp32|3.3.6|8eb6a9fe58d9589796fa0cd9c810d8f27060d50e9013505865c25f34ceb0c03d"
    },
    {
      "canonical_fqbn": "esp32:esp32:esp32c6",
      "core_version": "3.3.6",
      "toolchain_key": "esp32|esp32|3.3.6|1fc809110af62e74870c1940fb42ac9173643b098e3484caec9134b3575c80aa"
    },
    {
      "canonical_fqbn": "esp32:esp32:esp32c6:FlashSize=16M,PartitionScheme=app3M_fat9M_16MB",
      "core_version": "3.3.6",
      "toolchain_key": "esp32|esp32|3.3.6|1fc809110af62e74870c1940fb42ac9173643b098e3484caec9134b3575c80aa"
    },
    {
      "canonical_fqbn": "arduino:avr:uno",
      "core_version": "1.8.6",
      "toolchain_key": "arduino|avr|1.8.6|c08cce67c45613522938f9ba29f365488080db6f1d123833b8f9205ce25f8e7e"
    },
    {
      "canonical_fqbn": "arduino:avr:nano",
      "core_version": "1.8.6",
      "toolchain_key": "arduino|avr|1.8.6|6084d411523548ba57c8986d96a1b2feaf56d921bc7a1936ee3ca4b695f4786b"
    },
    {
      "canonical_fqbn": "arduino:avr:nano:cpu=atmega328",
      "core_version": "1.8.6",
      "toolchain_key": "arduino|avr|1.8.6|6084d411523548ba57c8986d96a1b2feaf56d921bc7a1936ee3ca4b695f4786b"
    },
    {
      "canonical_fqbn": "arduino:avr:mega",
      "core_version": "1.8.6",
      "toolchain_key": "arduino|avr|1.8.6|1b760c8dfcfafbf15c9d79225c00f70ba290977c9a898bb041931183a56de048"
    },
    {
      "canonical_fqbn": "arduino:avr:mega:cpu=atmega2560",
      "core_version": "1.8.6",
      "toolchain_key": "arduino|avr|1.8.6|1b760c8dfcfafbf15c9d79225c00f70ba290977c9a898bb041931183a56de048"
    },
    {
      "canonical_fqbn": "arduino:avr:diecimila",
      "core_version": "1.8.6",
      "toolchain_key": "arduino|avr|1.8.6|d118e9fb95cd8a33c70129fe48be81f18b93900ecc13eaa37ac59bb0d4c8e336"
    },
    {
      "canonical_fqbn": "arduino:avr:diecimila:cpu=atmega328",
      "core_version": "1.8.6",
      "toolchain_key": "arduino|avr|1.8.6|d118e9fb95cd8a33c70129fe48be81f18b93900ecc13eaa37ac59bb0d4c8e336"
    },
    {
      "canonical_fqbn": "esp8266:esp8266:nodemcuv2",
      "core_version": "3.1.2",
      "toolchain_key": "esp8266|esp8266|3.1.2|b5bc59420a316624a45a155f26288a4166775cb45dbe8e8b20e665f447dcc3a5"
    }
  ]
})json";

}  // namespace zarn::app::forge
