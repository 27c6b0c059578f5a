# Settings every script shares; sourced from the repository root.
#
# VELANTOR_BUILD_DIR names the build folder (default "build"; a relative path
# is taken from the repository root). The sanitizer builds go beside it
# ("<folder>-thread", "<folder>-address"). It is exported as an absolute path,
# so the tests started from here find the same programs.
VELANTOR_BUILD_DIR="${VELANTOR_BUILD_DIR:-build}"
case "$VELANTOR_BUILD_DIR" in
  /*) ;;
  *) VELANTOR_BUILD_DIR="$PWD/$VELANTOR_BUILD_DIR" ;;
esac
export VELANTOR_BUILD_DIR
JOBS="${JOBS:-$(nproc)}"

# Builds use Ninja when it is there (set-up installs it): a fresh build keeps
# every core busy, where make waits for each library before compiling what
# uses it. A build folder keeps the generator it was made with;
# CMAKE_GENERATOR chooses another for a new one.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi

# The compiler of every build: Clang. It builds the application with its
# tests in about two thirds of GCC's processor time, and the sanitizer
# builds in about half (Asio's coroutines above all).
COMPILER_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

# Configures the build folder, as set-up does and as run.sh does before it
# builds (CMAKE_ARGS adds options, split at spaces).
# shellcheck disable=SC2034,SC2206
CONFIGURE=(cmake -S . -B "$VELANTOR_BUILD_DIR" $COMPILER_ARGS -DBUILD_TESTING=ON ${CMAKE_ARGS:-})

# The npm folders: the page's and the end-to-end tests'. Each one's
# node_modules/.velantor-lock is a copy of the package-lock.json last
# installed there.
NPM_DIRS=(page tests/e2e)

# The npm folders whose package-lock.json is not the one last installed there
# (or that were never installed), one a line.
npm_outdated() {
  local dir
  for dir in "${NPM_DIRS[@]}"; do
    if [ -f "$dir/package-lock.json" ] && ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.velantor-lock"; then
      echo "$dir"
    fi
  done
}

# Installs the npm dependencies of folder $1 as its package-lock.json lists
# them, and notes that lockfile as installed.
npm_install() {
  (cd "$1" && npm ci --no-audit --no-fund) && cp "$1/package-lock.json" "$1/node_modules/.velantor-lock"
}
