// The context area as the page runs it: the icon cache and token counter given to the page start, the embeddings database opened.
import { pageServices } from '../shell/services/pageServices';
import { AppIconCache, TokenCounter, openEmbeddingStore } from './captureServices';

export const appIconCache = new AppIconCache();
export const tokenCounter = new TokenCounter();

pageServices.iconStore = appIconCache;
pageServices.tokenCounter = tokenCounter;
void openEmbeddingStore().catch(() => null);
