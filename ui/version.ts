// The program's version as the pages know it; the build puts in the value of config/version.txt.
declare const __TARVEX_VERSION__: string;

export const APP_VERSION: string = __TARVEX_VERSION__;
