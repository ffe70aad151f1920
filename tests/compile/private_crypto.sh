#!/usr/bin/env bash
# The program's statically linked libcrypto stays its own: the program needs no shared libcrypto
# and exports none of the library's functions, so the shared copy that libcurl and the console's
# server module load never binds to it (two copies of the library mixed in one call path share
# no state and corrupt each other's objects). Usage: private_crypto.sh PROGRAM
set -euo pipefail
program="$1"
if readelf -d "$program" | grep -q 'NEEDED.*libcrypto'; then
  echo "$program needs the shared libcrypto"
  exit 1
fi
exported="$(nm -D --defined-only "$program" | grep -E ' [A-Za-z] (EVP|OPENSSL|CRYPTO|ERR|RAND|OSSL)_' || true)"
if [ -n "$exported" ]; then
  echo "$program exports the library's functions:"
  echo "$exported"
  exit 1
fi
echo ok
