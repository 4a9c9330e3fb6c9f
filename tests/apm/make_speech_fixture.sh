#!/bin/sh
# Speech for the voice-activity tests: espeak-ng's voice resampled by sox to
# 16 kHz mono 16-bit, with one second of digital silence before and after.
#   make_speech_fixture.sh <output.wav>
set -eu
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en -s 150 -w "$tmp/speech.wav" \
  "Turn on the kitchen lights and tell me the weather for tomorrow morning"
sox -R "$tmp/speech.wav" -r 16000 -c 1 -b 16 "$tmp/speech16k.wav"
sox "$tmp/speech16k.wav" "$out" pad 1 1
