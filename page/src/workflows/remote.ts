import { ref } from 'vue'
import { defineStore } from 'pinia'

/** The remote session: how the user logged in to the platform ("account" or "device"). */
export const useSocketStore = defineStore('socket', () => {
  const loginType = ref<'account' | 'device' | ''>('')
  function setLoginType(type: 'account' | 'device' | '') {
    loginType.value = type
  }
  return { loginType, setLoginType }
})
