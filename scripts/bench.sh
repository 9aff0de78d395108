#!/usr/bin/env bash
# Builds the optimised tree and runs the benchmarks: the image build and the long
# render, the animation frames, the peak memory of the largest image and of long
# renders, and ztone against sox and ffmpeg doing the same work (one 440 Hz sine,
# 96000 samples per second, 16-bit, stereo, for 32.767 s and for 600 s). Then
# sessions (tone_bench also times the session engine, each of its layers alone and the
# dithered 16-bit encoder, in ns a frame): one hour of bench/hour.zsession (a gliding
# binaural beat, an isochronic pulse and pink noise) rendered at 48000 stereo 16-bit,
# against sox and ffmpeg's aevalsrc making a comparable hour (two sweeping sines and
# pink noise), and the peak memory of an eight-hour session render (5.5 GB: an RF64
# file). The goals: the hour under 3.6 s, at least 10 times faster than sox and 20
# times faster than ffmpeg, the eight hours under 16 MB. Then ten minutes of it
# encoded: FLAC against sox's FLAC, Opus and MP3 against ffmpeg encoding the WAVE.
# Then audio layers (at the end), at the session's rate and resampled.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
missing=()
for p in hyperfine sox ffmpeg time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1
fi
bash "$root/scripts/build.sh" "$root/build/release"
bin="$root/build/release"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bin/bench/tone_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
QT_QPA_PLATFORM=offscreen "$bin/bench/app_bench"
/usr/bin/time -f 'peak memory of a 32767 ms stereo render: %M KiB' \
  "$bin/cli/ztone" render --frequency 440 --duration 32767 --stereo -o "$work/x.wav"
/usr/bin/time -f 'peak memory of a 600 s render of the 32767 ms stereo image, shaped: %M KiB (image 12288 KiB)' \
  "$bin/cli/ztone" render --duration 32767 --stereo --envelope --seconds 600 --fade-in 1 --fade-out 2 --gain -3 \
  -o "$work/x.wav"
/usr/bin/time -f 'peak memory of a 1 h stereo render: %M KiB' \
  "$bin/cli/ztone" render --stereo --seconds 3600 -o "$work/x.wav"
rm -f "$work/x.wav"
cd "$work"
hyperfine -N -w 5 -r 40 \
  "$bin/cli/ztone render --frequency 440 --duration 32767 --stereo -o x.wav" \
  'sox -r 96000 -n -b 16 -c 2 x.wav synth 32.767 sine 440' \
  'ffmpeg -v error -y -f lavfi -i sine=f=440:r=96000:d=32.767 -ac 2 -c:a pcm_s16le x.wav'
hyperfine -N -w 1 -r 5 \
  "$bin/cli/ztone render --frequency 440 --stereo --seconds 600 -o y.wav" \
  'sox -r 96000 -n -b 16 -c 2 y.wav synth 600 sine 440' \
  'ffmpeg -v error -y -f lavfi -i sine=f=440:r=96000:d=600 -ac 2 -c:a pcm_s16le y.wav'
# 600 s of the longest image (32.767 s, 12 MB, repeated 18 times) and of a 25 ms one
# (joining its start): the goal is 20 times sox's speed whatever the image's length.
# Each run starts without the file, as the session runs below do.
hyperfine -N -w 1 -r 10 --prepare 'rm -f y.wav' \
  "$bin/cli/ztone render --frequency 440 --duration 32767 --stereo --seconds 600 -o y.wav" \
  "$bin/cli/ztone render --frequency 440 --duration 25 --stereo --seconds 600 -o y.wav" \
  'sox -r 96000 -n -b 16 -c 2 y.wav synth 600 sine 440'
rm -f y.wav

# Sessions. The comparable files: two sines sweeping 195..200 Hz and 205..210 Hz over
# the hour, one in each channel at 0.2, with pink noise at 0.03 in both.
hour="$root/bench/hour.zsession"
sweeps='0.2*sin(2*PI*(195*t+2.5*t*t/3600))|0.2*sin(2*PI*(205*t+2.5*t*t/3600))'
# Each run starts without the file of the run before: replacing a 691 MB file makes
# the kernel free the old one's pages and blocks first, a cost of the file system's
# rather than of the render, which would fall on whichever command wrote second.
hyperfine -N -w 1 -r 3 --prepare 'rm -f h.wav' \
  "$bin/cli/ztone session render $hour -o h.wav" \
  'sox -n -r 48000 -b 16 -c 2 h.wav synth 3600 sine 195-200 sine 205-210 pinknoise remix 1v0.2,3v0.03 2v0.2,3v0.03' \
  "ffmpeg -v error -y -f lavfi -i \"aevalsrc=$sweeps:s=48000:d=3600\" -f lavfi -i anoisesrc=c=pink:r=48000:a=0.03:d=3600 -filter_complex \"[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0\" -c:a pcm_s16le h.wav"
rm -f h.wav
# Encoded files: ten minutes of the same three layers. FLAC against sox making a
# comparable FLAC (the goal: at least 2 times faster); Opus at 96 kbit/s and MP3 at
# 192 kbit/s against ffmpeg encoding the rendered WAVE with the same codec and rate
# (the goal: no slower, though ztone also renders); FLAC at level 0 and the WAVE render
# alone show how much of the time is the encoder's (for the question whether FLAC in
# parallel would pay).
sed -e 's/^length .*/length 10:00/' -e 's/^at 30:00/at 5:00/' -e 's/^at 1:00:00/at 10:00/' "$hour" >ten.zsession
"$bin/cli/ztone" session render ten.zsession -o ten.wav
hyperfine -N -w 1 -r 5 --prepare 'rm -f t.flac t.wav' \
  "$bin/cli/ztone session render ten.zsession -o t.flac" \
  'sox -n -r 48000 -b 16 -c 2 t.flac synth 600 sine 195-200 sine 205-210 pinknoise remix 1v0.2,3v0.03 2v0.2,3v0.03' \
  "$bin/cli/ztone session render ten.zsession -o t.flac --quality 0" \
  "$bin/cli/ztone session render ten.zsession -o t.wav"
hyperfine -N -w 1 -r 5 \
  "$bin/cli/ztone session render ten.zsession -o t.opus" \
  'ffmpeg -v error -y -i ten.wav -c:a libopus -b:a 96k t.opus' \
  "$bin/cli/ztone session render ten.zsession -o t.mp3" \
  'ffmpeg -v error -y -i ten.wav -c:a libmp3lame -b:a 192k t.mp3'
rm -f ten.wav t.flac t.wav t.opus t.mp3
sed 's/^length .*/length 8:00:00/' "$hour" >eight.zsession
/usr/bin/time -f 'peak memory of an 8-hour session render (48000 stereo 16-bit, RF64): %M KiB' \
  "$bin/cli/ztone" session render eight.zsession -o e.wav
rm -f e.wav

# Audio layers. A stereo FLAC at the session's rate (sox's pink noise, 16-bit) under a
# binaural beat: 10 minutes against ffmpeg decoding the same FLAC, making the two sines
# with aevalsrc and mixing them with amix (goal: at least 2 times faster); the peak
# memory of an hour-long session over an hour-long FLAC (goal: under 64 MB); and the
# last ten minutes (--from 50:00, which seeks) against the first ten.
sox -n -r 48000 -b 16 -c 2 bed.flac synth 600 pinknoise pinknoise vol 0.3
cp "$root/bench/recording.zsession" rec.zsession
hyperfine -N -w 1 -r 5 --prepare 'rm -f r.wav' \
  "$bin/cli/ztone session render rec.zsession -o r.wav" \
  "ffmpeg -v error -y -i bed.flac -f lavfi -i \"aevalsrc=0.2*sin(2*PI*197*t)|0.2*sin(2*PI*203*t):s=48000:d=600\" -filter_complex \"[0][1]amix=inputs=2:normalize=0\" -c:a pcm_s16le r.wav"
rm -f r.wav bed.flac
sox -n -r 48000 -b 16 -c 2 bed.flac synth 3600 pinknoise pinknoise vol 0.3
sed 's/^length .*/length 1:00:00/' "$root/bench/recording.zsession" >hour-rec.zsession
/usr/bin/time -f 'peak memory of an hour-long session over an hour-long FLAC: %M KiB' \
  "$bin/cli/ztone" session render hour-rec.zsession -o r.wav
hyperfine -N -w 1 -r 5 --prepare 'rm -f r.wav' \
  "$bin/cli/ztone session render hour-rec.zsession --from 50:00 -o r.wav" \
  "$bin/cli/ztone session render hour-rec.zsession --to 10:00 -o r.wav"
rm -f r.wav bed.flac
# A resampled recording: the same 10 minutes over a 44.1 kHz FLAC in the 48 kHz session
# (libsamplerate at its best quality), against ffmpeg doing the same with aresample at
# its best (soxr, 28-bit precision).
sox -n -r 44100 -b 16 -c 2 bed.flac synth 600 pinknoise pinknoise vol 0.3
hyperfine -N -w 1 -r 5 --prepare 'rm -f r.wav' \
  "$bin/cli/ztone session render rec.zsession -o r.wav" \
  "ffmpeg -v error -y -i bed.flac -f lavfi -i \"aevalsrc=0.2*sin(2*PI*197*t)|0.2*sin(2*PI*203*t):s=48000:d=600\" -filter_complex \"[0]aresample=48000:resampler=soxr:precision=28[b];[b][1]amix=inputs=2:normalize=0\" -c:a pcm_s16le r.wav"
rm -f r.wav bed.flac
