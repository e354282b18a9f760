#!/usr/bin/env bash
# Checks the layering of the code: dsp < state < processor < editor < formats. A file of one layer
# may include files of its own layer and of the layers below it, never of one above; the DSP layer
# includes only the framework's core, audio and DSP modules. The tests of a layer (tests/<layer>/)
# include nothing above their layer either, through the support headers they use included.
# Run by ctest (the test "layers"); prints every upward include and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
    case "$1" in
        dsp) echo 0 ;; state) echo 1 ;; processor) echo 2 ;; editor) echo 3 ;; formats) echo 4 ;;
        *) echo -1 ;;
    esac
}

failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}

# The quoted includes of a file, one a line ("folder/File.h").
quoted_includes() {
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1"
}

# The highest layer a tests/support header reaches, through the support headers it includes.
declare -A support_rank
support_rank_of() {
    local header=$1
    if [[ -n "${support_rank[$header]+set}" ]]; then
        echo "${support_rank[$header]}"
        return
    fi
    support_rank[$header]=-1 # a loop of support headers ends here
    local highest=-1 r include
    while read -r include; do
        case "$include" in
            support/*) r=$(support_rank_of "tests/$include") ;;
            */*) r=$(rank "${include%%/*}") ;;
            *) r=-1 ;;
        esac
        ((r > highest)) && highest=$r
    done < <(quoted_includes "$header")
    support_rank[$header]=$highest
    echo "$highest"
}

for layer in dsp state processor editor formats; do
    own=$(rank "$layer")
    while IFS= read -r -d '' file; do
        while read -r include; do
            case "$include" in
                ../*) fail "$file: includes $include by a relative path; name it from source/" ;;
                */*)
                    target=${include%%/*}
                    r=$(rank "$target")
                    ((r > own)) && fail "$file ($layer) includes $include ($target)"
                    ;;
            esac
        done < <(quoted_includes "$file")
    done < <(find "source/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

# The DSP layer builds against the framework's core, audio and DSP modules only.
while IFS= read -r line; do
    fail "$line: the DSP layer includes a framework module it does not link"
done < <(grep -rnE '#[[:space:]]*include[[:space:]]*<juce_' source/dsp \
    | grep -vE '<(juce_core|juce_audio_basics|juce_audio_formats|juce_dsp)/' || true)

for layer in dsp state processor editor; do
    own=$(rank "$layer")
    while IFS= read -r -d '' file; do
        while read -r include; do
            case "$include" in
                support/*) r=$(support_rank_of "tests/$include") ;;
                */*) r=$(rank "${include%%/*}") ;;
                *) r=-1 ;;
            esac
            ((r > own)) && fail "$file ($layer tests) includes $include, which reaches a higher layer"
        done < <(quoted_includes "$file")
    done < <(find "tests/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

if ((failures > 0)); then
    echo "$failures include(s) against the layering"
    exit 1
fi
echo "layers: no include runs upwards"
