// The documents area as the page runs it: the main window's start-up ingest of the user's workspace folder.
import { invoke } from '../shell/bridge/bridge';
import { pageServices } from '../shell/services/pageServices';
import { ContextApiClient } from './contextApiClient';

let client: ContextApiClient | null = null;

pageServices.ingestUserWorkspaceSource = () => (client ??= new ContextApiClient({ bridge: { invoke } })).sources.ingestUserWorkspaceSource();
