#!/bin/sh
# Compiler launcher in front of ccache: a compile that uses a precompiled
# header is cached only when ccache may take its macros and time stamps as they
# are, so such a compile (and the header's own) gets that sloppiness. Sources
# that use __DATE__ or __TIME__ never use the header (portivo_headers_where_safe),
# so their stamps stay those of the build.
for arg in "$@"; do
  case $arg in
    */cmake_pch.hxx)
      CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
      export CCACHE_SLOPPINESS
      break
      ;;
  esac
done
exec "$@"
