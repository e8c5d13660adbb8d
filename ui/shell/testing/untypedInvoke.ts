// The bridge's invoke without the command table's types, for tests of the wire itself and of the test host's own
// commands, which are not in the program's table.
import type { Invoke, InvokeOptions } from '../bridge/seams';

export type UntypedInvoke = (cmd: string, args?: unknown, options?: InvokeOptions) => Promise<unknown>;

export function untypedInvoke(invoke: Invoke): UntypedInvoke {
  return invoke as unknown as UntypedInvoke;
}
