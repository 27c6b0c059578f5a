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
