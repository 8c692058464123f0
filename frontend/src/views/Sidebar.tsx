import { memo, Suspense, type ReactNode } from "react";
import type { SubtitlesSubTab } from "../lib/mainWindow";
import type { SidebarTab } from "../lib/viewSettings";
import { useAfterFirstPaint } from "./nextPaint";

export const SIDEBAR_TABS: ReadonlyArray<{ id: SidebarTab; label: (cues: number) => string }> = [
  { id: "cues", label: (n) => `Cues (${n})` },
  { id: "subtitles", label: () => "Subtitles" },
  { id: "export", label: () => "Export" },
  { id: "models", label: () => "Models" },
];

interface TabsProps {
  tab: SidebarTab;
  onTabChange(tab: SidebarTab): void;
  cuesCount: number;
}

export const HeaderTabs = memo(function HeaderTabs({ tab, onTabChange, cuesCount }: TabsProps) {
  return (
    <div role="tablist" aria-label="Workflow" className="flex gap-1">
      {SIDEBAR_TABS.map((entry) => (
        <button
          key={entry.id}
          type="button"
          role="tab"
          aria-selected={tab === entry.id}
          onClick={() => onTabChange(entry.id)}
          className={`rounded-md px-3 py-1 text-sm ${tab === entry.id ? "bg-neutral-800 text-white" : "text-neutral-400 hover:bg-neutral-900"}`}
        >
          {entry.label(cuesCount)}
        </button>
      ))}
    </div>
  );
});

export interface SidebarProps extends TabsProps {
  subtitlesSubTab: SubtitlesSubTab;
  onSubtitlesSubTabChange(subTab: SubtitlesSubTab): void;
  hideTabList?: boolean;
  cues: ReactNode;
  language: ReactNode;
  style: ReactNode;
  exportPanel: ReactNode;
  models: ReactNode;
  statusLine: string;
}

/**
 * The sidebar's panels. All of them stay mounted so they keep their state and their first requests;
 * only the current one is visible and reachable, the others are inert.
 */
export function Sidebar(props: SidebarProps) {
  const painted = useAfterFirstPaint();
  const panels: Array<[string, boolean, ReactNode]> = [
    ["cues", props.tab === "cues", props.cues],
    ["language", props.tab === "subtitles" && props.subtitlesSubTab === "language", props.language],
    ["style", props.tab === "subtitles" && props.subtitlesSubTab === "style", props.style],
    ["export", props.tab === "export", props.exportPanel],
    ["models", props.tab === "models", props.models],
  ];
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 p-3">
      {props.hideTabList ? null : <HeaderTabs tab={props.tab} onTabChange={props.onTabChange} cuesCount={props.cuesCount} />}
      {props.tab === "subtitles" ? (
        <div className="flex gap-1" role="group" aria-label="Subtitles">
          {(["language", "style"] as const).map((sub) => (
            <button
              key={sub}
              type="button"
              aria-pressed={props.subtitlesSubTab === sub}
              onClick={() => props.onSubtitlesSubTabChange(sub)}
              className={`rounded-md px-3 py-1 text-sm ${props.subtitlesSubTab === sub ? "bg-neutral-800 text-white" : "text-neutral-400"}`}
            >
              {sub === "language" ? "Language" : "Style"}
            </button>
          ))}
        </div>
      ) : null}
      <div className="relative min-h-0 flex-1">
        {panels.map(([id, shown, panel]) => (
          <div
            key={id}
            data-panel={id}
            aria-hidden={!shown}
            inert={!shown}
            className={`absolute inset-0 overflow-y-auto ${shown ? "" : "invisible pointer-events-none"}`}
          >
            {/* Hidden panels are made after the first frame, which they would only delay. */}
            {shown || painted ? <Suspense fallback={null}>{panel}</Suspense> : null}
          </div>
        ))}
      </div>
      {/* Wraps between words, never inside one unless it cannot fit a line; at most three lines, whose room
          is kept while the line is empty or short, so that a message coming, going or growing never moves
          the panels. The whole text is the tooltip, and it can be selected. */}
      <div className="h-15 shrink-0">
        {props.statusLine ? (
          <p data-testid="status-line" role="status" title={props.statusLine} className="line-clamp-3 select-text break-words text-sm text-neutral-300">
            {props.statusLine}
          </p>
        ) : null}
      </div>
    </div>
  );
}
