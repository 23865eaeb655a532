#!/usr/bin/env bash
# Publishes the release's image from build/dist/ to a registry: one tag, the
# version, of the whole image index, every platform; the index and each
# platform's manifest signed with the release key (HESTRUM_GPG_KEY), the
# signatures written under build/dist/signatures/ for hosting beside the
# downloads; each platform's SBOM attached to its manifest; then the index
# digest printed and a Deployment written that names the image by it.
# --insecure takes the registry over plain HTTP, for one on loopback only.
# HESTRUM_DIST_DIR names another release folder, as for dist; the
# Deployment goes to publish/ beside it.
# Usage: bash scripts/publish.sh [--insecure] REGISTRY/REPOSITORY
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath "${HESTRUM_DIST_DIR:-$top/build/dist}")
published=$(dirname "$dist")/publish
insecure=()
if [[ ${1:-} == --insecure ]]; then
    insecure=(--insecure)
    shift
fi
# A repository, not an image: no tag and no digest after the registry.
if (($# != 1)) || [[ $1 != */* || ${1#*/} == *[@:]* ]]; then
    echo "usage: bash scripts/publish.sh [--insecure] REGISTRY/REPOSITORY" >&2
    exit 2
fi
repository=${1%/}
stop() { echo "publish: $*" >&2; exit 1; }
# Plain HTTP checks no peer: only where the registry is this machine.
if ((${#insecure[@]})); then
    host=${repository%%/*}
    [[ $host =~ ^(localhost|127\.[0-9.]+|\[::1\])(:[0-9]+)?$ ]] ||
        stop "--insecure takes plain HTTP, which only a registry on loopback may have, not $host"
fi
for tool in skopeo gpg python3; do
    command -v "$tool" >/dev/null || stop "it takes $tool (packages skopeo, gnupg, python3)"
done
shopt -s nullglob
archives=("$dist"/hestrum-*-oci.tar)
((${#archives[@]} == 1)) || stop "found ${#archives[@]} images in $dist, not one: run the dist workflow first"
archive=${archives[0]}
version=${archive##*/hestrum-}
version=${version%-oci.tar}
[[ -n ${HESTRUM_GPG_KEY:-} ]] || stop "HESTRUM_GPG_KEY names no key to sign the image with"
fingerprint=$(gpg --batch --with-colons --fingerprint "$HESTRUM_GPG_KEY" | awk -F: '
    $1 == "pub" { primary = 1; next } primary && $1 == "fpr" { print $10; primary = 0 }')
[[ $fingerprint =~ ^[0-9A-F]{40}$ ]] || stop "HESTRUM_GPG_KEY=$HESTRUM_GPG_KEY names no one key of the GnuPG home"
[[ ! -e $dist/hestrum-release-key.asc ]] || gpg --batch --with-colons --show-keys "$dist/hestrum-release-key.asc" |
    grep -q "^fpr:::::::::$fingerprint:" || stop "HESTRUM_GPG_KEY is not the key of $dist/hestrum-release-key.asc"

# The signatures go to the lookaside tree, which skopeo writes only through
# a registries.d of its own.
signatures=$dist/signatures
mkdir -p "$signatures" "$published"
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
printf 'docker:\n  %s:\n    lookaside-staging: file://%s\n' "$repository" "$signatures" >"$config/hestrum.yaml"
# The archive's index and its platforms, as the registry must serve them.
archived=$(tar -xOf "$archive" index.json | python3 -c 'import json, sys; print(json.load(sys.stdin)["manifests"][0]["digest"])')
mapfile -t platforms < <(tar -xOf "$archive" "blobs/sha256/${archived#sha256:}" | python3 -c '
import json, sys
for m in json.load(sys.stdin)["manifests"]:
    print(m["platform"]["architecture"], m["digest"])')
((${#platforms[@]})) || stop "the archive's index $archived names no platform"
# signed DIGEST: how many signatures the tree holds for it; one more after
# the push, whatever an earlier one left, such as another registry's.
signed() { local found=("$signatures/${repository#*/}@${1/:/=}"/signature-*); echo ${#found[@]}; }
declare -A before
for digest in "$archived" "${platforms[@]#* }"; do before[$digest]=$(signed "$digest"); done

tls=() src_tls=()
((${#insecure[@]})) && tls=(--dest-tls-verify=false) src_tls=(--tls-verify=false)
skopeo --registries.d "$config" copy --quiet --all --preserve-digests "${tls[@]}" --sign-by "$fingerprint" \
    --digestfile "$config/digest" "oci-archive:$archive" "docker://$repository:$version"
index=$(cat "$config/digest")
[[ $index == "$archived" ]] || stop "the registry holds $index, not the archive's index $archived"
skopeo inspect --raw "${src_tls[@]}" "docker://$repository:$version" >"$config/index.json"
[[ sha256:$(sha256sum <"$config/index.json" | cut -d' ' -f1) == "$index" ]] ||
    stop "the registry serves another index under $version than it was given"
echo "$repository:$version: index $index"
for digest in "$index" "${platforms[@]#* }"; do
    (($(signed "$digest") == ${before[$digest]} + 1)) || stop "skopeo signed no manifest $digest"
done

# Each platform's SBOM attached to its manifest; where dist wrote one SBOM
# for the image, it is each platform's.
for platform in "${platforms[@]}"; do
    architecture=${platform% *} digest=${platform#* }
    sbom=$dist/hestrum-$version-oci-$architecture.cdx.json
    [[ -e $sbom ]] || sbom=$archive.cdx.json
    [[ -e $sbom ]] || stop "no SBOM for $architecture in $dist"
    attached=$("$top/packaging/referrers.py" "${insecure[@]}" "$repository" "$digest" "$sbom" \
        application/vnd.cyclonedx+json)
    echo "  $architecture: $digest, signed; SBOM $attached"
done

# The Deployment of this very image, by digest: dist's, with only its
# image named otherwise.
deployment=$published/hestrum-$version-kubernetes.yaml
python3 - "$dist/hestrum-$version-kubernetes.yaml" "$deployment" "localhost/hestrum:$version" \
    "$repository@$index" <<'PY'
import sys
from pathlib import Path
text = Path(sys.argv[1]).read_text()
line = f"image: {sys.argv[3]}\n"
if text.count(line) != 1:
    sys.exit(f"publish: {sys.argv[1]} names the image {text.count(line)} times, not once")
Path(sys.argv[2]).write_text(text.replace(line, f"image: {sys.argv[4]}\n"))
PY
echo "signatures: $signatures"
echo "Deployment: $deployment, of $repository@$index"
