#!/usr/bin/env bash
# Installs the library of a build tree to a temporary prefix, builds
# cantorix-farfield and cantorix-own-node against it twice (CMake package,
# then pkg-config with -std=c++11) and runs them on short generated
# recordings. cantorix-own-node derives a node of its own from BaseNode and
# casts nodes: it links only where the library exports the public classes'
# type information.
# Usage: build_against_install.sh BUILD_DIR EXAMPLE_SOURCE_DIR CXX IMAGE_DIR
# IMAGE_DIR: where the built library reads its parameter images. The library
# reads them from the prefix it was built for only, so where they are not
# installed the program must end with the beamforming node's clean refusal;
# where they are, it runs to its deadline and hears no wake word in noise.
set -euo pipefail
build=$1 source=$2 cxx=$3 images=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name cantorix.pc)
libdir=$(dirname "$(dirname "$pc")")

echo "--- CMake package"
cmake -S "$source" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$tmp/cmake"

echo "--- pkg-config"
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs cantorix)
echo "pkg-config --cflags --libs cantorix: $flags"
for program in farfield own_node; do
  # shellcheck disable=SC2086
  "$cxx" -std=c++11 -Wall -Wextra -Werror -pthread "$source/$program.cpp" $flags -o "$tmp/$program-pc"
done

# A second of quiet noise on 7 channels, and a personal model enrolled from
# one second of a tone: the run needs no wake word, only well-formed files.
sox -n -r 16000 -c 7 -b 16 "$tmp/rec.wav" synth 1 whitenoise vol 0.001
mkdir "$tmp/model"
sox -n -r 16000 -c 1 -b 16 "$tmp/model/ref-1.wav" synth 1 sine 440 vol 0.1
cat >"$tmp/model/config.json" <<'JSON'
{"kind": "personal", "hotword_key": "tone", "sample_rate": 16000, "frame_length_ms": 25.0,
 "frame_shift_ms": 10.0, "num_mfcc": 13, "num_mel_bins": 23, "mel_low_freq": 20.0,
 "cepstral_lifter": 22.0, "dither": 0.0, "window_type": "povey", "use_energy": false,
 "energy_floor": 0.0, "raw_energy": true, "preemphasis_coefficient": 0.97, "shift": 5,
 "window_size": 100, "dtw_ref": 0.15, "from_mfcc": 1, "to_mfcc": 13, "band_radius": 10}
JSON
state=$tmp/mixer-state
{
  echo "# cantorix test card state"
  for n in 1 2 3 4 7 8; do echo "control 0 31 20 - ADC$n PGA gain Capture Volume"; done
} >"$state"
export CANTORIX_TEST_MIXER_STATE=$state

if [ -f "$images/circular_6mic_7beam.bix" ]; then
  expected_status=3 expected_line="no such line"
else
  expected_status=1 expected_line="QemoAecBeamformingNode fail to read microphone config file"
fi
failed=0
run() {
  local what=$1; shift
  local status=0
  "$@" "$tmp/rec.wav" "$tmp/model" 2 >"$tmp/out" 2>&1 || status=$?
  echo "--- run ($what): exit status $status"
  cat "$tmp/out"
  if [ "$status" != "$expected_status" ]; then
    echo "expected exit status $expected_status"
    failed=1
  fi
  if [ "$expected_status" = 1 ] && ! grep -q "$expected_line" "$tmp/out"; then
    echo "expected the line: $expected_line"
    failed=1
  fi
}
# The CMake build carries the library's folder as its run path; the
# pkg-config build finds it through LD_LIBRARY_PATH.
run "CMake package" "$tmp/cmake/cantorix-farfield"
run "pkg-config" env LD_LIBRARY_PATH="$libdir" "$tmp/farfield-pc"

# The application's own node inverts a second of a tone; sox makes the
# expected samples (without dither, so every one is exact).
sox -n -r 16000 -c 1 -b 16 "$tmp/tone.wav" synth 1 sine 440 vol 0.5
sox -D "$tmp/tone.wav" -t raw -e signed -b 16 "$tmp/inverted.raw" vol -1
run_own_node() {
  local what=$1; shift
  local status=0
  timeout 60 "$@" "$tmp/tone.wav" "$tmp/inverted.raw" >"$tmp/out" 2>&1 || status=$?
  echo "--- own node ($what): exit status $status"
  cat "$tmp/out"
  [ "$status" = 0 ] || failed=1
}
run_own_node "CMake package" "$tmp/cmake/cantorix-own-node"
run_own_node "pkg-config" env LD_LIBRARY_PATH="$libdir" "$tmp/own_node-pc"
exit "$failed"
