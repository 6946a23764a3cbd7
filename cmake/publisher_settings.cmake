# What only the publisher knows, set when a release is built (cmake -D<name>=<value>); the defaults stand
# in for them in every other build.
set(ZARN_PRODUCT_SITE_URL "https://zarnlab.example" CACHE STRING
  "The product web site the home screen links to: its install guides and online pages")
set(ZARN_SUPPORT_GROUP "" CACHE STRING
  "The support group number the home screen shows; empty leaves its card out")
set(ZARN_UPDATE_HOST "updates.zarnlab.com" CACHE STRING
  "The host of the built-in update channel, which serves its envelopes and installers over https")
set(ZARN_UPDATE_PUBLIC_KEY "1f9b905c46fbb0d3696d71fb7ded32a53d43700b7e9333ef5725ca55ae0d6a27" CACHE STRING
  "The update signer's Ed25519 public key, 64 hexadecimal digits: only envelopes it signed verify")

# Each goes into a page or a source text as it is: refused here unless it has the one form it may have.
if(NOT ZARN_PRODUCT_SITE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
  message(FATAL_ERROR "ZARN_PRODUCT_SITE_URL must be an https address without query or fragment: ${ZARN_PRODUCT_SITE_URL}")
endif()
if(NOT ZARN_SUPPORT_GROUP MATCHES "^[0-9]*$")
  message(FATAL_ERROR "ZARN_SUPPORT_GROUP must be digits only, or empty: ${ZARN_SUPPORT_GROUP}")
endif()
if(NOT ZARN_UPDATE_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "ZARN_UPDATE_HOST must be a host name, with a port or without: ${ZARN_UPDATE_HOST}")
endif()
if(NOT ZARN_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "ZARN_UPDATE_PUBLIC_KEY must be lower-case hexadecimal: ${ZARN_UPDATE_PUBLIC_KEY}")
endif()
string(LENGTH "${ZARN_UPDATE_PUBLIC_KEY}" zarn_update_key_length)
if(NOT zarn_update_key_length EQUAL 64)
  message(FATAL_ERROR "ZARN_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits: ${ZARN_UPDATE_PUBLIC_KEY}")
endif()
