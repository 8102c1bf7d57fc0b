// The notes API over fetch: one function per route, answers typed, refusals thrown as ApiError.
import type {
  Attachment,
  Browse,
  Chosen,
  Links,
  MoveResult,
  Note,
  NoteList,
  ReportStatus,
  Resolved,
  Saved,
  SearchAnswer,
  Snapshot,
  SnapshotEntry,
  Status,
  TagCount,
  TrashItem,
} from "./types";

/** A refusal of the server (its stable code and message), or a failure to reach it (status 0). */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly body: Record<string, unknown> = {},
  ) {
    super(message);
    this.name = "ApiError";
  }

  /** The folder is unusable (missing, unreadable, not a folder). */
  get folderUnusable(): boolean {
    return this.status === 503 && this.code !== "no-dialog";
  }
}

/** A route path: each segment percent-encoded, `/` kept between them. */
export function encodePath(path: string): string {
  return path.split("/").map(encodeURIComponent).join("/");
}

interface Call {
  method?: "GET" | "POST" | "PUT" | "DELETE";
  body?: unknown;
  ifMatch?: string;
  keepalive?: boolean;
  signal?: AbortSignal;
}

async function call<T>(url: string, { method = "GET", body, ifMatch, keepalive, signal }: Call = {}): Promise<T> {
  const headers: Record<string, string> = { Accept: "application/json" };
  let payload: string | undefined;
  if (method !== "GET") {
    headers["Content-Type"] = "application/json";
    payload = JSON.stringify(body ?? {});
  }
  if (ifMatch) headers["If-Match"] = `"${ifMatch}"`;
  let response: Response;
  try {
    response = await fetch(url, {
      method,
      headers,
      body: payload ?? null,
      keepalive: keepalive ?? false,
      signal: signal ?? null,
      credentials: "same-origin",
      cache: "no-store",
    });
  } catch (error) {
    if (error instanceof DOMException && error.name === "AbortError") throw error;
    throw new ApiError(0, "unreachable", "The notes server cannot be reached.");
  }
  let data: unknown = null;
  const text = await response.text();
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (!response.ok) {
    const fields = (data && typeof data === "object" ? data : {}) as Record<string, unknown>;
    const code = typeof fields.code === "string" ? fields.code : `http-${response.status}`;
    const message =
      typeof fields.message === "string" ? fields.message : `The server answered ${response.status}.`;
    throw new ApiError(response.status, code, message, fields);
  }
  return data as T;
}

const q = (params: Record<string, string | number | undefined | string[]>): string => {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined) continue;
    for (const one of Array.isArray(value) ? value : [value]) search.append(key, String(one));
  }
  const text = search.toString();
  return text ? `?${text}` : "";
};

export const api = {
  status: () => call<Status>("/api/status"),
  list: () => call<NoteList>("/api/notes"),
  read: (path: string, signal?: AbortSignal) =>
    call<Note>(`/api/notes/${encodePath(path)}`, signal ? { signal } : {}),
  create: (path: string, text: string, unique = false) =>
    call<Note>("/api/notes", { method: "POST", body: { path, text, unique } }),
  save: (path: string, text: string, tag: string, keepalive = false) =>
    call<Saved>(`/api/notes/${encodePath(path)}`, { method: "PUT", body: { text }, ifMatch: tag, keepalive }),
  remove: (path: string) =>
    call<{ trashed: TrashItem }>(`/api/files/${encodePath(path)}`, { method: "DELETE" }),
  move: (from: string, to: string) => call<MoveResult>("/api/move", { method: "POST", body: { from, to } }),
  attach: (near: string | undefined, name: string, data: string) =>
    call<Attachment>("/api/attachments", { method: "POST", body: { near, name, data } }),
  createFolder: (path: string) => call<{ path: string }>("/api/folders", { method: "POST", body: { path } }),
  removeFolder: (path: string) =>
    call<{ path: string }>(`/api/folders/${encodePath(path)}`, { method: "DELETE" }),
  trash: () => call<{ items: TrashItem[] }>("/api/trash"),
  trashItem: (id: string) => call<TrashItem>(`/api/trash/${encodeURIComponent(id)}`),
  restore: (id: string) =>
    call<{ path: string; renamed: boolean }>(`/api/trash/${encodeURIComponent(id)}/restore`, { method: "POST" }),
  purge: (id: string) => call<unknown>(`/api/trash/${encodeURIComponent(id)}`, { method: "DELETE" }),
  snapshots: (path: string) => call<{ snapshots: SnapshotEntry[] }>(`/api/snapshots/${encodePath(path)}`),
  snapshot: (path: string, id: string) =>
    call<Snapshot>(`/api/snapshots/${encodePath(path)}${q({ id })}`),
  restoreSnapshot: (path: string, id: string, tag: string) =>
    call<Saved>(`/api/snapshots/${encodePath(path)}`, { method: "POST", body: { restore: id }, ifMatch: tag }),
  links: (path: string) => call<Links>(`/api/links/${encodePath(path)}`),
  resolve: (link: string, from: string) => call<Resolved>(`/api/resolve${q({ link, from })}`),
  tags: () => call<{ tags: TagCount[]; indexing?: boolean }>("/api/tags"),
  search: (query: string, options: { folder?: string; tag?: string[]; limit?: number; offset?: number } = {}, signal?: AbortSignal) =>
    call<SearchAnswer>(
      `/api/search${q({ q: query, folder: options.folder, tag: options.tag, limit: options.limit ?? 50, offset: options.offset ?? 0 })}`,
      signal ? { signal } : {},
    ),
  browse: (path?: string) => call<Browse>(`/api/folder/browse${q({ path })}`),
  chooseFolder: () => call<Chosen>("/api/folder/choose", { method: "POST" }),
  useFolder: (path: string, create = false) =>
    call<{ folder: string; state: string }>("/api/folder", { method: "POST", body: { path, create } }),
  reportLog: () => call<{ path: string; text: string }>("/api/report/log"),
  report: (what: string, contact?: string, log?: string) =>
    call<ReportStatus>("/api/report", { method: "POST", body: { what, contact, log } }),
};

/** A short reason for a person, from any failure. */
export function reasonOf(error: unknown): string {
  if (error instanceof ApiError) return error.message;
  if (error instanceof Error) return error.message;
  return String(error);
}
