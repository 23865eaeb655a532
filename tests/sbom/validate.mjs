// Validates each SBOM named on the command line against the CycloneDX 1.5
// JSON schema, with CycloneDX's own library, and parses every purl in it
// with the parser that library takes (packageurl-js); exits 1 naming what
// fails. Writes each purl as parsed, as JSON, for the checks of what it says.
import { readFileSync } from 'node:fs'
import { Spec, Validation } from '@cyclonedx/cyclonedx-library'
import { PackageURL } from 'packageurl-js'

const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot5)
let failed = false
const parsed = {}
for (const file of process.argv.slice(2)) {
  const text = readFileSync(file, 'utf8')
  const error = await validator.validate(text)
  if (error !== null) {
    failed = true
    console.error(`${file}: ${JSON.stringify(error)}`)
  }
  const bom = JSON.parse(text)
  for (const component of [bom.metadata.component, ...bom.components]) {
    if (component.purl === undefined) continue
    try {
      const purl = PackageURL.fromString(component.purl)
      parsed[component.purl] = {
        type: purl.type, namespace: purl.namespace, name: purl.name, version: purl.version,
        qualifiers: { ...purl.qualifiers }
      }
    } catch (problem) {
      failed = true
      console.error(`${file}: ${component.purl}: ${problem.message}`)
    }
  }
}
console.log(JSON.stringify(parsed))
process.exit(failed ? 1 : 0)
