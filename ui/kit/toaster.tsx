// Kit toast area (sonner), following the page's theme.
import { Toaster as Sonner, toast, type ToasterProps } from 'sonner';

export { toast };

export function Toaster({
  theme,
  position = 'bottom-right',
  offset,
}: {
  theme: 'light' | 'dark';
  position?: ToasterProps['position'];
  offset?: ToasterProps['offset'];
}) {
  return <Sonner theme={theme} position={position} offset={offset} richColors closeButton />;
}
