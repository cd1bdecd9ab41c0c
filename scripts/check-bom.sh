#!/bin/sh
# Checks bills of materials against CycloneDX's own JSON schema of version 1.5, strict (no
# field the schema does not name), with the validator of @cyclonedx/cyclonedx-library, which
# carries the schema files (from npm, into build-tools/ beside the workflow's checker).
#   scripts/check-bom.sh [BOM...]   (by default those of build-mingw/ and build/ that exist)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ $# -eq 0 ]; then
    for bom in build-mingw/bh35q.cdx.json build/bh35q.cdx.json; do
        [ ! -f "$bom" ] || set -- "$@" "$bom"
    done
fi
[ $# -gt 0 ] || { echo "check-bom.sh: no bill of materials; build first" >&2; exit 1; }
npm install --prefix build-tools --no-audit --no-fund --silent \
    @cyclonedx/cyclonedx-library@10.3.0 ajv@8.20.0 ajv-formats@3.0.1 ajv-formats-draft2019@1.6.1
NODE_PATH=$root/build-tools/node_modules node --input-type=module - "$@" <<'JS'
import { createRequire } from 'node:module'
import { readFileSync } from 'node:fs'
const require = createRequire(process.env.NODE_PATH + '/')
const { Validation } = require('@cyclonedx/cyclonedx-library')
// The validator takes the version as its text.
const validator = new Validation.JsonStrictValidator('1.5')
let failed = 0
for (const file of process.argv.slice(2)) {
  const errors = await validator.validate(readFileSync(file, 'utf8'))
  if (errors === null) {
    console.log(`check-bom.sh: ${file}: valid CycloneDX 1.5`)
  } else {
    failed++
    console.log(`check-bom.sh: ${file}: NOT valid CycloneDX 1.5:\n${JSON.stringify(errors, null, 2)}`)
  }
}
process.exit(failed ? 1 : 0)
JS
