// An application's icon and name, the icon taken from the app-icon cache.
import { useEffect, useState } from 'react';
import { cn } from '../cn';
import { useMarkdownEnv } from './markdownEnv';

export function appDisplayName(appName: string, showAppExtension = false): string {
  const name = showAppExtension ? appName : appName.replace(/\.exe$/i, '');
  return name.charAt(0).toUpperCase() + name.slice(1);
}

export interface IconReplacerProps {
  appName: string;
  displayMode?: 'icon-text' | 'icon-only' | 'text-only' | string;
  iconSize?: number;
  showAppExtension?: boolean;
  fallbackText?: string;
  className?: string;
}

const asSrc = (icon: string) => (icon.startsWith('data:') ? icon : `data:image/png;base64,${icon}`);

export function IconReplacer({ appName, displayMode = 'icon-text', iconSize = 16, showAppExtension = false, fallbackText, className }: IconReplacerProps) {
  const env = useMarkdownEnv();
  const name = fallbackText || appDisplayName(appName, showAppExtension);
  const wanted = appName !== '' && displayMode !== 'text-only';
  const [icon, setIcon] = useState<{ app: string; src: string | null } | null>(null);
  const [broken, setBroken] = useState<string | null>(null);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    void env
      .icons()
      .then((cache) => cache?.getIcon(appName) ?? null)
      .catch(() => null)
      .then((found) => live && setIcon({ app: appName, src: found ? asSrc(found) : null }));
    return () => {
      live = false;
    };
  }, [env, appName, wanted]);
  const loading = wanted && icon?.app !== appName;
  const src = !loading && icon?.src && broken !== icon.src ? icon.src : null;
  const box = { width: iconSize, height: iconSize };
  const image = loading ? <span className="inline-block animate-pulse rounded bg-muted" style={box} /> : src ? <img src={src} alt="" style={box} className="object-contain" onError={() => setBroken(src)} /> : null;
  if (displayMode === 'icon-only') return <span className={cn('inline-flex items-center', className)}>{image ?? <span className="text-xs">{name}</span>}</span>;
  if (displayMode === 'icon-text')
    return (
      <span className={cn('inline-flex items-center gap-1.5', className)}>
        {image}
        <span>{name}</span>
      </span>
    );
  return <span className={className}>{name}</span>;
}
