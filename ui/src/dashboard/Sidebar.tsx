import {
  ChartColumn,
  History,
  House,
  LogOut,
  PanelLeft,
  PanelLeftClose,
  Settings,
  Sparkles,
  type LucideIcon,
} from 'lucide-react';
import { useReducedMotion } from 'motion/react';
import { useRef } from 'react';
import mark from '../assets/velmorin-mark.svg';
import { useWindowInUse } from '../platform/window_focus';
import type { ViewKey } from './dashboard_data';
import { usePulseSteps } from './pulse_steps';

interface NavItem {
  view: ViewKey;
  label: string;
  icon: LucideIcon;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { view: 'home', label: 'Home', icon: House },
  { view: 'insights', label: 'Insights', icon: ChartColumn },
  { view: 'history', label: 'History', icon: History },
  { view: 'styles', label: 'Styles', icon: Sparkles },
];

interface SidebarProps {
  view: ViewKey;
  collapsed: boolean;
  settingsOpen: boolean;
  onNavigate: (view: ViewKey) => void;
  onToggleCollapsed: () => void;
  onOpenSettings: () => void;
  onQuit: () => void;
}

export function Sidebar({ view, collapsed, settingsOpen, onNavigate, onToggleCollapsed, onOpenSettings, onQuit }: SidebarProps) {
  const toggle_label = collapsed ? 'Expand sidebar' : 'Collapse sidebar';
  const ToggleIcon = collapsed ? PanelLeft : PanelLeftClose;
  return (
    <aside className={`sidebar${collapsed ? ' collapsed' : ''}`} data-testid="sidebar" data-collapsed={collapsed}>
      <div className="sidebar-header">
        <div className="sidebar-brand" title="Velmorin">
          <img className="sidebar-mark" src={mark} alt="" />
          {!collapsed && <span className="sidebar-title">Velmorin</span>}
        </div>
        <button type="button" className="sidebar-toggle" title={toggle_label} aria-label={toggle_label} onClick={onToggleCollapsed}>
          <ToggleIcon size={17} />
        </button>
      </div>
      <nav className="sidebar-nav">
        {NAV_ITEMS.map(({ view: key, label, icon: Icon }) => (
          <button
            key={key}
            type="button"
            className={`nav-item${view === key ? ' active' : ''}`}
            aria-current={view === key ? 'page' : undefined}
            aria-label={label}
            title={collapsed ? label : undefined}
            onClick={() => onNavigate(key)}
          >
            <Icon size={17} />
            {!collapsed && <span>{label}</span>}
          </button>
        ))}
      </nav>
      <div className="sidebar-bottom">
        <button
          type="button"
          className={`nav-item${settingsOpen ? ' active' : ''}`}
          aria-label="Settings"
          title={collapsed ? 'Settings' : undefined}
          onClick={onOpenSettings}
        >
          <Settings size={17} />
          {!collapsed && <span>Settings</span>}
        </button>
        <div className="sidebar-status">
          <div className="status-capsule">
            <StatusDot />
            {!collapsed && <span>On-Device Engine</span>}
          </div>
          <button type="button" className="quit-button" title="Quit Velmorin" aria-label="Quit Velmorin" onClick={onQuit}>
            <LogOut size={15} />
          </button>
        </div>
      </div>
    </aside>
  );
}

// The engine's status dot pulses only while its window is in use, and never under reduced
// motion. The frame around it is as large as the widest halo and contains it strictly, so a step
// repaints the frame alone: the halo's growing box-shadow otherwise reflowed the sidebar and
// repainted half the window, which software rendering pays in full.
function StatusDot() {
  const in_use = useWindowInUse();
  const still = useReducedMotion() === true;
  const pulsing = in_use && !still;
  const dot = useRef<HTMLSpanElement>(null);
  usePulseSteps(dot, pulsing);
  return (
    <span className="status-dot-frame">
      <span ref={dot} className="status-dot" data-pulsing={pulsing} />
    </span>
  );
}
