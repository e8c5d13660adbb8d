// The page's single front-end logger, sending its lines to the native side.
import { invoke, type InvokeName } from '../bridge/bridge';
import { FrontendLogger } from './frontendLogger';

// The logger's seam passes names through untyped; the names test covers what it sends.
FrontendLogger.configure((cmd, args) => invoke(cmd as InvokeName, args));

export const frontendLogger = FrontendLogger.getInstance();
export { FrontendLogger };
