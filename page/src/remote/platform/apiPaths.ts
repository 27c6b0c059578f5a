// The platform's operations: every path under "/v1/api" the page knows of.
// Only login, devLogin, askCommunicate, closeCommunicate and vagueDev are
// called; the others are listed so the table is complete.

export const API_PREFIX = '/v1/api'

type Method = 'GET' | 'POST' | 'PUT' | 'DELETE'

export interface ApiOperation {
  method: Method
  path: string
}

function op(method: Method, path: string): ApiOperation {
  return { method, path: `${API_PREFIX}${path}` }
}

export const API_OPERATIONS = {
  login: op('POST', '/login'),
  devLogin: op('POST', '/devLogin'),
  askCommunicate: op('GET', '/zarn/device/askCommunicate'),
  closeCommunicate: op('GET', '/zarn/device/closeCommunicate'),
  vagueDev: op('GET', '/zarn/device/vagueDev'),
  logout: op('POST', '/logout'),
  getUserInfo: op('GET', '/getInfo'),
  file: op('GET', '/zarn/file'),
  userConfig: op('GET', '/system/user/config'),
  listFile: op('GET', '/zarn/file/list'),
  fileId: op('GET', '/zarn/file/id'),
  editFile: op('PUT', '/zarn/file'),
  checkFile: op('GET', '/zarn/file/check'),
  upgradeFilesPrefix: op('GET', '/zarn/file/prefix'),
  stopUpload: op('POST', '/zarn/file/stopUpload'),
  checkUpload: op('POST', '/zarn/file/checkUpload'),
  uploadFile: op('POST', '/zarn/file/upload'),
  taskZarn: op('GET', '/zarn/task'),
  getInfo: op('GET', '/zarn/device/getInfo'),
  getAllInfo: op('GET', '/zarn/device/getAllInfo'),
  generateReport: op('POST', '/zarn/task/generateReport'),
  listXxljob: op('GET', '/zarn/xxljob/list'),
  deleteXxljob: op('DELETE', '/zarn/xxljob'),
  userUserId: op('GET', '/system/user/id'),
  updateStatus: op('PUT', '/system/user/changeStatus'),
  selectUser: op('GET', '/system/user/list'),
  editUser: op('PUT', '/system/user'),
  getUserRole: op('GET', '/system/user/role'),
  resetPwd: op('PUT', '/system/user/resetPwd'),
  getResetPwd: op('GET', '/system/user/resetPwd'),
  listNotice: op('GET', '/system/notice/list'),
  listDevice: op('GET', '/zarn/device/list'),
  vagueDevice: op('GET', '/zarn/device/vagueDevice'),
  getDevType: op('GET', '/zarn/device/devType'),
  getParamVer: op('GET', '/zarn/device/paramVer'),
  getSwVer: op('GET', '/zarn/device/swVer'),
  exportDevice: op('POST', '/zarn/device/export'),
  removeIds: op('DELETE', '/zarn/device'),
  listLog: op('GET', '/zarn/log/list'),
  exportLog: op('POST', '/zarn/log/export'),
  listTask: op('GET', '/zarn/task/list'),
  detailsTask: op('GET', '/zarn/task/details'),
  removeTask: op('DELETE', '/zarn/task'),
  deviceDetails: op('GET', '/zarn/task/deviceDetails'),
  taskDetails: op('GET', '/zarn/task/taskDetails'),
  editTask: op('PUT', '/zarn/task'),
  cancelTask: op('PUT', '/zarn/task/cancel'),
  cmdDetails: op('GET', '/zarn/cmd/details'),
  addCmdTask: op('POST', '/zarn/cmd/task'),
  cmdTaskDetails: op('GET', '/zarn/cmd/taskDetails'),
  editCmdTask: op('PUT', '/zarn/cmd/task'),
  addOtaTask: op('POST', '/zarn/ota/task'),
  reissueTask: op('POST', '/zarn/task/reissue'),
  statusHome: op('GET', '/zarn/home/status'),
  resourcesHome: op('GET', '/zarn/home/resources'),
  listMul: op('GET', '/zarn/mul/list'),
  exportMul: op('POST', '/zarn/mul/export'),
  detailsMul: op('GET', '/zarn/mul/details'),
  listCmd: op('GET', '/zarn/cmd/list'),
  vagueImei: op('GET', '/zarn/device/vagueImei'),
  flowUpdate: op('PUT', '/zarn/device/flow'),
  checkImport: op('POST', '/zarn/device/checkImport'),
  otaCheck: op('GET', '/zarn/ota/check'),
  distType: op('GET', '/system/dict/data/type'),
  passwordUpdate: op('PUT', '/system/user/profile/updatePwd'),
} as const satisfies Record<string, ApiOperation>

export type ApiName = keyof typeof API_OPERATIONS

export const API_PATHS = Object.fromEntries(
  Object.entries(API_OPERATIONS).map(([name, o]) => [name, o.path]),
) as { [K in ApiName]: string }
