# Shared by the build and test scripts: configure and build the project in Release.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VELMORA_BUILD_DIR:-$root/build}"
# Parallel jobs of the build and the tests; VELMORA_JOBS sets fewer on a shared machine.
jobs="${VELMORA_JOBS:-$(nproc)}"

export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# The sanitizer builds carry line tables for their reports; without this ccache would hash the build directory
# into every such object, and a fresh clone elsewhere (as CI makes) would never hit the cache.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# Configures with the given CMake options and builds; with build_targets set, only those targets.
velmora_build() {
    "$root/scripts/setup"
    generator=()
    if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
        generator=(-G Ninja)
    fi
    cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@"
    if [ -n "${build_targets[*]:-}" ]; then
        cmake --build "$build_dir" -j"$jobs" --target "${build_targets[@]}"
    else
        cmake --build "$build_dir" -j"$jobs"
    fi
}
