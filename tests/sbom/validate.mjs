// Validates each SBOM named on the command line against the CycloneDX 1.5
// JSON schema, with CycloneDX's own library; exits 1 naming what fails.
import { readFileSync } from 'node:fs'
import { Spec, Validation } from '@cyclonedx/cyclonedx-library'

const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot5)
let failed = false
for (const file of process.argv.slice(2)) {
  const error = await validator.validate(readFileSync(file, 'utf8'))
  if (error !== null) {
    failed = true
    console.error(`${file}: ${JSON.stringify(error)}`)
  }
}
process.exit(failed ? 1 : 0)
