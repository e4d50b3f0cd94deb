# Sourced by scripts/run and scripts/test: installs the Debian packages the
# build, the tests and the test peers need, only when one is missing.
TW_PACKAGES=(
  build-essential cmake clang libclang-rt-14-dev qt6-base-dev libqt6sql6-sqlite libqt6svg6
  xvfb xauth time openssl
  dovecot-core dovecot-pop3d python3-aiosmtpd stunnel4 fetchmail postfix mpop
  systemd
)

tw_install_deps() {
  local missing=()
  for p in "${TW_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Package scripts must not start daemons here; tests start their own peers.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod +x /usr/sbin/policy-rc.d
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# Parallel jobs for builds and test runs; TW_JOBS lowers it on a shared machine.
TW_JOBS=${TW_JOBS:-$(nproc)}

tw_build() { # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$TW_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$TW_JOBS"
}

# The sanitizer options of a build made with -DTIDEWELL_SANITIZE=ON. Leak reports
# stay on for our code; only one-time allocations of system libraries under Qt's
# platform plugins are suppressed (tst_leakcheck proves it).
tw_sanitizer_env() {
  export LSAN_OPTIONS="suppressions=$TW_ROOT/scripts/lsan.supp:print_suppressions=0"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
}
