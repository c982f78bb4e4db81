// For the version texts given as arguments prints, for every ordered pair,
// npm semver's compare (precedence) and compareBuild (precedence, then build
// metadata) as JSON: [[a, b, compare, compareBuild], ...].
import semver from 'semver';

const versions = process.argv.slice(2);
const out = [];
for (const a of versions) {
  for (const b of versions) out.push([a, b, semver.compare(a, b), semver.compareBuild(a, b)]);
}
process.stdout.write(JSON.stringify(out));
