// Schemas run without generated code: the pages' policy forbids eval, and zod's probe for it
// would otherwise be reported as a policy violation on every start.
import { config } from 'zod';

config({ jitless: true });
