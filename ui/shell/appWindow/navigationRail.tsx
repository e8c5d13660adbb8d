// The application window's navigation rail: the seven views at the top, the theme switch at the bottom.
import { Archive, CalendarDays, CircleHelp, Clock, Moon, Settings, Sun, Users, Zap, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { ids } from '../../locales/ids';
import { Button, TooltipProvider, WithTooltip } from '../../kit';
import { useMessages } from '../i18n/messages';
import { VIEW_IDS, VIEW_LABELS, type ViewId } from './views';

const ICONS: Record<ViewId, LucideIcon> = {
  quickactions: Zap,
  organize: CalendarDays,
  meetings: Users,
  context: Archive,
  history: Clock,
  settings: Settings,
  guide: CircleHelp,
};

function RailButton({
  label,
  active,
  onClick,
  children,
}: {
  label: string;
  active?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <WithTooltip label={label} side="right" sideOffset={8}>
      <Button
        variant={active ? 'solid' : 'ghost'}
        size="icon"
        aria-label={label}
        aria-current={active ? 'page' : undefined}
        onClick={onClick}
      >
        {children}
      </Button>
    </WithTooltip>
  );
}

export interface NavigationRailProps {
  current: ViewId;
  onSelect: (view: ViewId) => void;
  theme: 'light' | 'dark';
  onToggleTheme: () => void;
}

export function NavigationRail({ current, onSelect, theme, onToggleTheme }: NavigationRailProps) {
  const t = useMessages();
  const dark = theme === 'dark';
  return (
    <TooltipProvider delayDuration={200}>
      <nav
        aria-label={t(ids.appWindow.mainNavigation)}
        className="flex h-full w-14 shrink-0 flex-col items-center gap-1 border-r bg-muted/50 py-3"
      >
        {VIEW_IDS.map((view) => {
          const Icon = ICONS[view];
          return (
            <RailButton key={view} label={t(VIEW_LABELS[view])} active={view === current} onClick={() => onSelect(view)}>
              <Icon />
            </RailButton>
          );
        })}
        <div className="flex-1" />
        <RailButton label={t(dark ? ids.appWindow.switchToLightMode : ids.appWindow.switchToDarkMode)} onClick={onToggleTheme}>
          {dark ? <Sun /> : <Moon />}
        </RailButton>
      </nav>
    </TooltipProvider>
  );
}
