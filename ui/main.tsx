// Page entry for every window: the window's label decides what it shows.
import { createRoot } from 'react-dom/client';
import { currentWindowLabel } from './shell/bridge';

function App() {
  return <div data-window={currentWindowLabel()}>Tarvex</div>;
}

createRoot(document.getElementById('root')!).render(<App />);
