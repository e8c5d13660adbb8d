// Kit toast area (sonner), following the page's theme.
import { Toaster as Sonner, toast } from 'sonner';

export { toast };

export function Toaster({ theme }: { theme: 'light' | 'dark' }) {
  return <Sonner theme={theme} position="bottom-right" richColors closeButton />;
}
