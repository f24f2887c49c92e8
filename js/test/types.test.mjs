// The TypeScript declarations: tsc (a devDependency) compiles a caller of
// the ES module and one of the CommonJS module against them, resolved
// through the package's exports, without errors.

import {execFileSync} from 'node:child_process';
import {createRequire} from 'node:module';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {test} from 'node:test';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));

test('the declarations compile for ES module and CommonJS callers', () => {
  const tsc = join(dirname(require.resolve('typescript/package.json')), 'bin', 'tsc');
  execFileSync(process.execPath, [tsc, '-p', join(here, 'types', 'tsconfig.json')],
               {stdio: 'inherit'});
});
