// Kit toast area (sonner), following the page's theme.
import { Toaster as Sonner, toast, type ToasterProps } from 'sonner';

export { toast };

export function Toaster({ theme, position = 'bottom-right' }: { theme: 'light' | 'dark'; position?: ToasterProps['position'] }) {
  return <Sonner theme={theme} position={position} richColors closeButton />;
}
