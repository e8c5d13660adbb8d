// The documents area as the page runs it: the main window's start-up ingest of the user's workspace folder.
import { pageServices } from '../shell/services/pageServices';
import { ingestUserWorkspaceSource } from './documentSources';

pageServices.ingestUserWorkspaceSource = () => ingestUserWorkspaceSource();
