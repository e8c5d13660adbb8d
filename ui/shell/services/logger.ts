// The page's single front-end logger, sending its lines to the native side.
import { invoke } from '../bridge/bridge';
import { FrontendLogger } from './frontendLogger';

FrontendLogger.configure(invoke);

export const frontendLogger = FrontendLogger.getInstance();
export { FrontendLogger };
